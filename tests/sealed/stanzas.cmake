# The version 2 header of sealed files: its stanzas, its tag and the
# passphrase rules, on the loaded module, on Linux (native and under
# qemu-user, big-endian s390x included).
if(NOT WIN32)
  add_executable(stanzastest stanzas_test.cpp)
  target_link_libraries(stanzastest PRIVATE kuznechikhostlib GTest::gtest_main)
  target_include_directories(stanzastest PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(stanzastest PRIVATE KUZNECHIK_MODULE_PATH="$<TARGET_FILE:kuznechik>")
  add_dependencies(stanzastest kuznechik)
  gtest_discover_tests(stanzastest DISCOVERY_MODE PRE_TEST)
endif()
