# Flags for a target of test code only (see qly_test).
function(qly_quick_test_code target)
  target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-Og;-g1>")
endfunction()

# Precompiled headers for the test programs: GoogleTest and the Qt and standard headers most test
# files include. Each test program reuses the header of the one kind of flags it shares with
# others (whether the GMime flags -pthread and -D_LARGEFILE64_SOURCE reach it: they change what
# the C library's headers expand to), so two are compiled, not one per program. QtTest stays out:
# it reads the folder each test program is built in (QT_TESTCASE_BUILDDIR), so no two folders
# could share it; nor is the header's own target linked with QtTest, whose definitions of those
# folders GCC would find different in every program. GCC checks that a header fits the flags of the file using it (-Winvalid-pch,
# an error with QLY_WERROR). The libraries and the program never use a precompiled header, so a
# source of theirs that misses an include fails to build; -DQLY_PCH=OFF builds the test programs
# without as well, which checks the tests' own includes.
# Off by default: on the project's shared 8-core machine (GCC 12) loading the ~200 MB header cost
# each file more system time than it saved parsing (four test programs, 52 files, two cores:
# 327 s with against 259 s without), so it pays only where mapping it in is cheap.
option(QLY_PCH "Precompile the headers the test programs share" OFF)
set(QLY_TEST_PCH_HEADERS
  <gtest/gtest.h> <QApplication> <QWidget> <QFile> <QDir> <QFileInfo> <QProcess> <QTimer>
  <QImage> <QPainter> <QTemporaryDir> <QRegularExpression> <QLineEdit> <QLabel> <QComboBox>
  <QPushButton> <QToolButton> <QScrollBar> <QMenu> <QClipboard> <QElapsedTimer> <QStandardPaths>
  <functional> <memory> <thread> <atomic> <vector> <map> <algorithm> <string>)

# Unity batches: each test program compiles its files in batches of this many, one compiler run
# per batch, so GoogleTest's, Qt's and our headers are parsed once per batch instead of once per
# file (parsing them is most of a test file's compile time). 0 compiles every file on its own.
# A batch hides what one file gets from another before it: an include the file misses, a
# declaration or "using" of a file-local name. -DQLY_TEST_UNITY_BATCH=0 builds each file alone
# and so checks the tests' own includes (as QLY_PCH=OFF does for the precompiled header).
# 8 by measurement (GCC 12, two cores, 38 files of two test programs, no compiler cache): each file
# alone 246 s, batches of 4 96 s, of 8 62 s; larger batches gain less and bring more names together.
set(QLY_TEST_UNITY_BATCH 8 CACHE STRING "Test files per unity batch in the test programs (0: each file alone)")

# Gives the test program <target> its unity batches. A file stands alone when it includes the GLib
# headers (they use Qt's keyword "signals" as a name, so they must come before Qt's), <resolv.h>
# (which defines plain words such as p_type as macros), or libpff's headers (a file includes them
# after undefining a macro of theirs), or when it defines a GoogleTest printer (PrintTo) of its own,
# which its batch's fixture headers may define as well. A test folder's CMakeLists.txt names any
# other file that must stand alone (SKIP_UNITY_BUILD_INCLUSION), with its reason.
function(_qly_test_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QLY_TEST_UNITY_BATCH})
  # GCC takes every file of a batch but the batch's own for a header: a test's fixture class in a
  # file's anonymous namespace would be reported as a header type with internal linkage.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  _qly_mark_sources(${target} "^#[ \t]*include[ \t]*<(resolv\\.h|arpa/nameser\\.h|gmime/|glib|gio/|libpff)|^inline void PrintTo\\("
                    SKIP_UNITY_BUILD_INCLUSION)
endfunction()

# Sets the source property <property> on every .cpp file of <target> holding a line that matches
# <regex>.
function(_qly_mark_sources target regex property)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(srcdir ${target} SOURCE_DIR)
  foreach(src IN LISTS srcs)
    if(src MATCHES "\\.cpp$")
      if(NOT IS_ABSOLUTE "${src}")
        set(src "${srcdir}/${src}")
      endif()
      file(STRINGS "${src}" hit REGEX "${regex}")
      if(hit)
        set_source_files_properties("${src}" DIRECTORY "${srcdir}" PROPERTIES ${property} ON)
      endif()
    endif()
  endforeach()
endfunction()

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
  set(kind "")
  set(libs)
  if(gmime)
    string(APPEND kind _gmime)
    list(APPEND libs PkgConfig::GMIME)
  endif()
  set(donor qly_testpch${kind})
  if(NOT TARGET ${donor})
    set(src "${CMAKE_BINARY_DIR}/${donor}.cpp")
    file(GENERATE OUTPUT "${src}" CONTENT "// The precompiled header's own target; it has no code.\n")
    add_library(${donor} STATIC "${src}")
    set_target_properties(${donor} PROPERTIES AUTOMOC OFF)
    qly_quick_test_code(${donor})
    target_link_libraries(${donor} PRIVATE Qt6::Widgets GTest::gtest GTest::gmock ${libs})
    target_precompile_headers(${donor} PRIVATE ${QLY_TEST_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
  # The GLib headers must come before Qt's (they use Qt's keyword "signals" as a name): a file
  # that includes them reads its headers itself.
  _qly_mark_sources(${target} "^#[ \t]*include[ \t]*<(gmime/|glib|gio/)" SKIP_PRECOMPILE_HEADERS)
endfunction()

# qly_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per folder; every test case of two seconds or more becomes a CTest test
# that runs in its own process, the shorter cases of a suite run in batches (_qly_test_batches),
# under Qt's offscreen platform, with private XDG folders for each case (tests/common/TestMain.cpp).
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
  if(QLY_TEST_UNITY_BATCH GREATER 0)
    _qly_test_unity(${name})
  endif()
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
  _qly_test_batches(${name} ${T_TIMEOUT})
endfunction()

# Lists the cases of test program <target> for CTest when CTest starts and the program is newer
# than the list (as GoogleTest's discovery does), the short ones in batches:
# cmake/qly-test-batches.py says why and how. <timeout> is one case's time-out in seconds.
function(_qly_test_batches target timeout)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(list "${base}_cases.cmake")
  set(costs "${CMAKE_SOURCE_DIR}/tests/test-costs.txt")
  set(batcher "${CMAKE_SOURCE_DIR}/cmake/qly-test-batches.py")
  set(program "$<TARGET_FILE:${target}>")
  string(CONCAT content
    "if(EXISTS \"${program}\")\n"
    "  if(NOT EXISTS \"${list}\" OR NOT \"${list}\" IS_NEWER_THAN \"${program}\"\n"
    "     OR NOT \"${list}\" IS_NEWER_THAN \"${costs}\" OR NOT \"${list}\" IS_NEWER_THAN \"${batcher}\"\n"
    "     OR NOT \"${list}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    execute_process(COMMAND python3 \"${batcher}\" \"${program}\" \"${CMAKE_CURRENT_BINARY_DIR}\"\n"
    "                            \"${costs}\" \"${list}\" ${timeout} RESULT_VARIABLE listed)\n"
    "    if(NOT listed EQUAL 0)\n"
    "      message(FATAL_ERROR \"${target}: its cases could not be listed (python3 ${batcher}: \${listed})\")\n"
    "    endif()\n"
    "  endif()\n"
    "  include(\"${list}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
