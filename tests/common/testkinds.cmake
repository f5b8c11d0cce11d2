# The kinds of test, one helper each, through which every folder's
# CMakeLists.txt registers its tests. Every test runs in the build's tests/
# folder, whichever folder registers it. The options, after the helper's
# own arguments (ENVIRONMENT and PROPERTIES last, since they take the rest):
#   TIMEOUT SECONDS    ctest ends the test after that long
#   PASS REGEX         the test passes only when its output matches
#   SKIPPABLE          exit 77 reports the test skipped (missing.sh fails
#                      it under CI=true; skip.sh says why it cannot run)
#   WINE               in a Windows build, the test needs the Wine prefix
#   ENVIRONMENT V=X... the test's environment
#   PROPERTIES P V...  any other test property
set(testsbinary ${PROJECT_BINARY_DIR}/tests)

# addprogramtest(NAME COMMAND PROGRAM ARG... [options]): a program of the
# build that is a test by itself (most count their checks and end with
# "N passed, 0 failed", which PASS then requires), or a tool run on one.
# The helpers below register their kinds through it.
function(addprogramtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SKIPPABLE;WINE" "TIMEOUT;PASS" "COMMAND;ENVIRONMENT;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "test ${name}: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_test(NAME ${name} COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${testsbinary})
  set(properties ${arg_PROPERTIES})
  if(arg_SKIPPABLE)
    list(APPEND properties SKIP_RETURN_CODE 77)
  endif()
  if(DEFINED arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  if(DEFINED arg_PASS)
    list(APPEND properties PASS_REGULAR_EXPRESSION "${arg_PASS}")
  endif()
  if(arg_WINE AND WIN32)
    list(APPEND properties FIXTURES_REQUIRED wine)
  endif()
  if(properties)
    set_tests_properties(${name} PROPERTIES ${properties})
  endif()
  if(arg_ENVIRONMENT)
    # A list: set on its own, so that its items stay one value.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
endfunction()

# addgtestprogram(TARGET SOURCES FILE... [LIBRARIES LIB...] [DEFINITIONS D...]
#   [MODULE] [OWNMAIN] [PROPERTIES P V...]): a GoogleTest program of the
# folder's FILEs, linked with the host library, each of its cases a ctest
# test of its own named Suite.Case. MODULE: it loads the built module,
# whose path it has as KUZNECHIK_MODULE_PATH. OWNMAIN: the program has a
# main of its own (not gtest_main's). PROPERTIES go to every case.
function(addgtestprogram target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MODULE;OWNMAIN" "" "SOURCES;LIBRARIES;DEFINITIONS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "gtest program ${target}: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(gtestmain GTest::gtest_main)
  if(arg_OWNMAIN)
    if(TARGET GTest::gtest)
      set(gtestmain GTest::gtest)
    else()
      set(gtestmain gtest)
    endif()
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} kuznechikhostlib ${gtestmain})
  if(arg_MODULE)
    target_compile_definitions(${target} PRIVATE KUZNECHIK_MODULE_PATH="$<TARGET_FILE:kuznechik>")
    add_dependencies(${target} kuznechik)
  endif()
  if(arg_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  endif()
  set(properties)
  if(arg_PROPERTIES)
    set(properties PROPERTIES ${arg_PROPERTIES})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${testsbinary} ${properties})
endfunction()

# addshelltest(NAME SCRIPT [ARG...] [options]): a shell script of the
# folder, given its arguments; exit 77 reports it skipped (toolcommon.sh
# exits so when the runner cannot run the tool).
function(addshelltest name script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "WINE" "TIMEOUT" "ENVIRONMENT")
  set(options SKIPPABLE)
  if(arg_WINE)
    list(APPEND options WINE)
  endif()
  if(DEFINED arg_TIMEOUT)
    list(APPEND options TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_ENVIRONMENT)
    list(APPEND options ENVIRONMENT ${arg_ENVIRONMENT})
  endif()
  addprogramtest(${name} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${arg_UNPARSED_ARGUMENTS} ${options})
endfunction()

# addpythontest(NAME SCRIPT [ARG...] [options]): a Python script of the
# folder run by python3 (the consoles on a pty); exit 77 reports it skipped.
function(addpythontest name script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "WINE" "TIMEOUT" "ENVIRONMENT")
  set(options SKIPPABLE)
  if(arg_WINE)
    list(APPEND options WINE)
  endif()
  if(DEFINED arg_TIMEOUT)
    list(APPEND options TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_ENVIRONMENT)
    list(APPEND options ENVIRONMENT ${arg_ENVIRONMENT})
  endif()
  addprogramtest(${name} COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${arg_UNPARSED_ARGUMENTS} ${options})
endfunction()

# addbenchmarktest(NAME BENCHMARK [ARG...]): every benchmark of a Google
# Benchmark program once, very briefly, alone on the machine, so that they
# keep building and running. Nothing here asserts a timing.
function(addbenchmarktest name benchmark)
  addprogramtest(${name} COMMAND ${benchmark} ${ARGN} --benchmark_min_time=0.001 PROPERTIES RUN_SERIAL ON)
endfunction()
