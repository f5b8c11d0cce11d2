# The hash layer of the host library: Streebog, HMAC over it and PBKDF2,
# on Linux (native and under qemu-user) and on Windows under Wine. It needs
# no module, so a Windows build runs it too, with GoogleTest built from
# Debian's sources with the cross compiler.
set(hashtestready TRUE)
if(WIN32 AND NOT TARGET GTest::gtest_main)
  set(googletest /usr/src/googletest)
  if(EXISTS ${googletest}/CMakeLists.txt)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${googletest} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    target_compile_options(gtest PRIVATE -w)
    target_compile_options(gtest_main PRIVATE -w)
    add_library(GTest::gtest_main ALIAS gtest_main)
  else()
    set(hashtestready FALSE)
    add_test(NAME streebog COMMAND ${scripts}/missing.sh "GoogleTest's sources" "apt-get install googletest")
    set_tests_properties(streebog PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()

if(hashtestready)
  add_executable(streebogtest streebog_test.cpp)
  target_link_libraries(streebogtest PRIVATE kuznechikhostlib GTest::gtest_main)
  if(WIN32)
    # One run of the whole program under Wine; static, so the prefix needs
    # no MinGW runtime DLL.
    target_link_options(streebogtest PRIVATE -static)
    add_test(NAME streebog COMMAND streebogtest)
    set_tests_properties(streebog PROPERTIES FIXTURES_REQUIRED wine SKIP_RETURN_CODE 77 TIMEOUT 300
      ENVIRONMENT "${exampleenvironment}")
  else()
    gtest_discover_tests(streebogtest DISCOVERY_MODE PRE_TEST)
  endif()
endif()
