# Sealed files and what they are built from: the field product of MGM, MGM
# itself, the MAC, the key derivation, the comparison of tags, and sealing
# and opening, on the loaded module (native and under qemu-user).
if(NOT WIN32)
  add_executable(sealedtest gfmultiply_test.cpp mgm_test.cpp mac_test.cpp sealed_test.cpp armour_test.cpp inspect_test.cpp
    equalconstanttime_test.cpp)
  target_link_libraries(sealedtest PRIVATE kuznechikhostlib GTest::gtest_main)
  target_include_directories(sealedtest PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(sealedtest PRIVATE KUZNECHIK_MODULE_PATH="$<TARGET_FILE:kuznechik>"
    KUZNECHIK_DAMAGE_TABLE="${PROJECT_SOURCE_DIR}/tests/damage.tsv")
  add_dependencies(sealedtest kuznechik)
  gtest_discover_tests(sealedtest DISCOVERY_MODE PRE_TEST)
  # The field product, MGM and sealed files once more with the portable
  # product, as on a processor without carry-less multiplication.
  add_test(NAME sealedportableproduct COMMAND sealedtest --gtest_filter=FieldProduct.*:Mgm.*:Sealed.*:Armour.*)
  set_tests_properties(sealedportableproduct PROPERTIES ENVIRONMENT KUZNECHIK_PORTABLE_GF=1)
endif()

if(TARGET mgmbench)
  # Every benchmark of sealed files once, on 1 MiB, so they keep building
  # and running, but for the inputs past 1 MiB (64 MiB and 1 GiB sealed,
  # ctr of 1 GiB on every thread count). Nothing here asserts a timing.
  add_test(NAME mgmbenchmarks COMMAND mgmbench --mib=1 --benchmark_min_time=0.001
    "--benchmark_filter=^(seal|open|ctr|productshare)/|^sealsize/(1KiB|64KiB|1MiB)/")
  set_tests_properties(mgmbenchmarks PROPERTIES RUN_SERIAL ON)
endif()
