# The host library's files: key files, random bytes, input files and output
# files that appear whole or not at all, on real files, pipes and devices.
if(NOT WIN32)
  find_package(Threads REQUIRED)
  add_executable(filestest files_test.cpp)
  target_link_libraries(filestest PRIVATE kuznechikhostlib GTest::gtest_main Threads::Threads)
  gtest_discover_tests(filestest DISCOVERY_MODE PRE_TEST)
endif()

if(TARGET kuznechikhost AND NOT WIN32)
  # What only the whole tool shows: the output synced before it gets its
  # name (strace), the file size limit, a read error in mid-stream (a
  # pseudo-terminal that hangs up) and a job killed outright.
  add_test(NAME files COMMAND ${scripts}/files.sh $<TARGET_FILE:kuznechik> --
    ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:kuznechikhost>)
  set_tests_properties(files PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 ENVIRONMENT "${exampleenvironment}")
  # Jobs killed outright at random moments while they replace an output:
  # nothing left beside it, the old file or the new one whole.
  add_test(NAME killed COMMAND ${scripts}/killed.sh $<TARGET_FILE:kuznechik> --
    ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:kuznechikhost>)
  set_tests_properties(killed PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

if(TARGET kuznechikhost AND WIN32)
  # Under Wine: a job ended by TerminateProcess or SIGKILL while it holds
  # its temporary leaves nothing beside the old file.
  add_test(NAME killed COMMAND ${scripts}/killed.sh $<TARGET_FILE:kuznechik> --
    ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:kuznechikhost>)
  set_tests_properties(killed PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 FIXTURES_REQUIRED wine
    ENVIRONMENT "${exampleenvironment}")
  # Under Wine: the output's temporary flushed before the rename (strace
  # sees Wine's fsync in the tool's process, by the name the file then has).
  add_test(NAME winesync COMMAND ${scripts}/winesync.sh $<TARGET_FILE:kuznechik> --
    ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:kuznechikhost>)
  set_tests_properties(winesync PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 FIXTURES_REQUIRED wine
    ENVIRONMENT "${exampleenvironment}")
endif()

# Every system call of the files layer failed in turn through its table,
# in the jobs of seal, open and keygen: on Linux, and under Wine for the
# Windows table. No GoogleTest, which the Windows builds lack.
add_executable(filefaults filefaults.cpp)
target_link_libraries(filefaults PRIVATE kuznechikhostlib)
target_include_directories(filefaults PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(filefaults PRIVATE KUZNECHIK_MODULE_PATH="$<TARGET_FILE:kuznechik>")
add_dependencies(filefaults kuznechik)
if(WIN32)
  target_link_options(filefaults PRIVATE -static)
endif()
add_test(NAME filefaults COMMAND filefaults ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(filefaults PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 PASS_REGULAR_EXPRESSION " passed, 0 failed")
if(WIN32)
  set_tests_properties(filefaults PROPERTIES FIXTURES_REQUIRED wine)
endif()
