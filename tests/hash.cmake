# The hash layer of the host library: Streebog, HMAC over it and PBKDF2,
# against the published values, on Linux (native and under qemu-user, so
# also big-endian). Under Wine, windowshost checks a few of the same values:
# GoogleTest needs std::mutex, which MinGW's win32 thread model lacks.
if(NOT WIN32)
  add_executable(streebogtest streebog_test.cpp)
  target_link_libraries(streebogtest PRIVATE kuznechikhostlib GTest::gtest_main)
  gtest_discover_tests(streebogtest DISCOVERY_MODE PRE_TEST)
endif()

if(TARGET hashbench)
  # Every benchmark of the hash layer once, so they keep building and
  # running. Nothing here asserts a timing.
  add_test(NAME hashbenchmarks COMMAND hashbench --benchmark_min_time=0.001)
  set_tests_properties(hashbenchmarks PROPERTIES RUN_SERIAL ON)
endif()
