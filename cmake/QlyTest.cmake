# Flags for a target of test code only (see qly_test).
function(qly_quick_test_code target)
  target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-Og;-g1>")
endfunction()

# qly_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per folder; every test case becomes a CTest test that runs in its own
# process under Qt's offscreen platform, with private XDG folders (see tests/common/TestMain.cpp).
#
# The tests' own code is compiled for a quick build in the optimised builds (-Og, line tables
# only): it takes a third of the time of -O2 -g, and the code under test, in the libraries it
# links, keeps the build's own optimisation. KEEP_OPTIMISATION keeps the build's flags for a test
# program whose own frames matter (the exception reporter's call stacks).
function(qly_test name)
  cmake_parse_arguments(T "KEEP_OPTIMISATION" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(NOT T_KEEP_OPTIMISATION)
    qly_quick_test_code(${name})
  endif()
  target_link_libraries(${name} PRIVATE qly_testmain ${T_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    QLY_FIXTURES_DIR="${QLY_FIXTURES_DIR}"
    QLY_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QLY_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()
