# Flags for a target of test code only (see qly_test).
function(qly_quick_test_code target)
  target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-Og;-g1>")
endfunction()

# Precompiled headers for the test programs: GoogleTest, QtTest and the Qt and standard headers
# most test files include. Each test program reuses the header of the one kind of flags it
# shares with others (whether the GMime flags -pthread/-D_LARGEFILE64_SOURCE and Qt Network reach
# it: both change what these headers expand to), so a few are compiled, not one per program. The
# libraries and the program are compiled without: a source of ours that misses an include fails
# there, and -DQLY_PCH=OFF builds the test programs without as well. A header that does not fit
# a program's flags is simply not used by GCC (the program's files then read the headers).
option(QLY_PCH "Precompile the headers the test programs share" ON)
set(QLY_TEST_PCH_HEADERS
  <gtest/gtest.h> <QTest> <QApplication> <QWidget> <QFile> <QDir> <QFileInfo> <QProcess> <QTimer>
  <QImage> <QPainter> <QTemporaryDir> <QRegularExpression> <QLineEdit> <QLabel> <QComboBox>
  <QPushButton> <QToolButton> <QScrollBar> <QMenu> <QClipboard> <QElapsedTimer> <QStandardPaths>
  <functional> <memory> <thread> <atomic> <vector> <map> <algorithm> <string>)

# Sets <out> to TRUE when <target> or a library it passes its usage on to links <lib>.
function(_qly_reaches target lib out)
  set(todo ${target})
  set(seen)
  set(found FALSE)
  while(todo)
    list(POP_FRONT todo t)
    if(t STREQUAL lib)
      set(found TRUE)
      break()
    endif()
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    set(props INTERFACE_LINK_LIBRARIES)
    if(t STREQUAL target)
      set(props LINK_LIBRARIES)
    endif()
    get_target_property(libs ${t} ${props})
    foreach(l IN LISTS libs)
      # $<LINK_ONLY:x> passes no flags on.
      if(l MATCHES "^\\$<LINK_ONLY:")
        continue()
      endif()
      if(l MATCHES "^\\$<LINK_LIBRARY:[^,]+,([^>]+)>$")
        set(l "${CMAKE_MATCH_1}")
      endif()
      if(TARGET ${l})
        get_target_property(aliased ${l} ALIASED_TARGET)
        if(aliased)
          set(l ${aliased})
        endif()
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Gives the test program <target> the precompiled header of its kind (run once its directory is
# read, when all its libraries are named).
function(_qly_test_pch target)
  _qly_reaches(${target} PkgConfig::GMIME gmime)
  _qly_reaches(${target} Qt6::Network network)
  if(NOT network)
    _qly_reaches(${target} Qt::Network network)
  endif()
  set(kind "")
  set(libs)
  if(gmime)
    string(APPEND kind _gmime)
    list(APPEND libs PkgConfig::GMIME)
  endif()
  if(network)
    string(APPEND kind _network)
    list(APPEND libs Qt6::Network)
  endif()
  set(donor qly_testpch${kind})
  if(NOT TARGET ${donor})
    set(src "${CMAKE_BINARY_DIR}/${donor}.cpp")
    file(GENERATE OUTPUT "${src}" CONTENT "// The precompiled header's own target; it has no code.\n")
    add_library(${donor} STATIC "${src}")
    set_target_properties(${donor} PROPERTIES AUTOMOC OFF)
    qly_quick_test_code(${donor})
    target_link_libraries(${donor} PRIVATE Qt6::Widgets Qt6::Test GTest::gtest GTest::gmock ${libs})
    target_precompile_headers(${donor} PRIVATE ${QLY_TEST_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()

# qly_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per folder; every test case becomes a CTest test that runs in its own
# process under Qt's offscreen platform, with private XDG folders (see tests/common/TestMain.cpp).
#
# The tests' own code is compiled for a quick build in the optimised builds (-Og, line tables
# only): it takes a third of the time of -O2 -g, and the code under test, in the libraries it
# links, keeps the build's own optimisation. KEEP_OPTIMISATION keeps the build's flags for a test
# program whose own frames matter (the exception reporter's call stacks). TIMEOUT gives each case
# more than the usual 300 s where it runs a long table of cases (on a busy machine).
function(qly_test name)
  cmake_parse_arguments(T "KEEP_OPTIMISATION" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(NOT T_KEEP_OPTIMISATION)
    qly_quick_test_code(${name})
    if(QLY_PCH)
      # (EVAL: a deferred call reads its arguments when it runs, the name is fixed now)
      cmake_language(EVAL CODE "cmake_language(DEFER CALL _qly_test_pch [[${name}]])")
    endif()
  endif()
  target_link_libraries(${name} PRIVATE qly_testmain ${T_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    QLY_FIXTURES_DIR="${QLY_FIXTURES_DIR}"
    QLY_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QLY_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${T_TIMEOUT})
endfunction()
