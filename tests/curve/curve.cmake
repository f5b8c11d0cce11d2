# The curve layer (hostlib/curve/) and the keys of a stanza sealed to a
# public key: one program of table tests, run by group, on every target
# (native, under qemu-user on aarch64 and big-endian s390x, and under Wine
# on 32- and 64-bit Windows, where the 32-bit build has no 128-bit integer
# type), and the constant-time check of every operation on a secret scalar
# under valgrind's memcheck where valgrind runs the build's programs.
set(curvetests ${CMAKE_CURRENT_LIST_DIR})

add_executable(curvetest ${curvetests}/curve_test.cpp ${curvetests}/field_test.cpp ${curvetests}/point_test.cpp
  ${curvetests}/keyforms_test.cpp ${curvetests}/recipient_test.cpp)
target_link_libraries(curvetest PRIVATE kuznechikhostlib)
target_include_directories(curvetest PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(curvetest kuznechik)
if(WIN32)
  target_link_options(curvetest PRIVATE -static)
endif()
foreach(group field point keyforms recipient)
  add_test(NAME curve_${group} COMMAND curvetest ${group} $<TARGET_FILE:kuznechik>)
  set_tests_properties(curve_${group} PROPERTIES PASS_REGULAR_EXPRESSION "^${group}: [1-9][0-9]* passed, 0 failed"
    TIMEOUT 120)
  if(WIN32)
    set_tests_properties(curve_${group} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endforeach()

# Constant time: memcheck reports every conditional jump and every address
# that depends on a byte marked undefined, and the program marks the
# secrets so. The probe is a deliberate table lookup on a secret, which
# memcheck must report (the test passes when the run fails), so that a
# memcheck that saw nothing cannot pass the check.
if(NOT WIN32)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME curve_constanttime COMMAND ${scripts}/skip.sh
      "valgrind runs programs of the build machine only, not ${CMAKE_SYSTEM_PROCESSOR} programs under qemu")
  elseif(NOT KUZNECHIK_SANITIZE STREQUAL "")
    add_test(NAME curve_constanttime COMMAND ${scripts}/skip.sh "valgrind does not run a sanitizer's build")
  else()
    find_program(VALGRIND valgrind)
    find_path(VALGRIND_INCLUDE_DIR valgrind/memcheck.h)
    if(VALGRIND AND VALGRIND_INCLUDE_DIR)
      add_executable(curveconstanttime ${curvetests}/constanttime.cpp)
      target_link_libraries(curveconstanttime PRIVATE kuznechikhostlib)
      target_include_directories(curveconstanttime PRIVATE ${PROJECT_SOURCE_DIR} ${VALGRIND_INCLUDE_DIR})
      set(memcheck ${VALGRIND} --tool=memcheck --error-exitcode=3 --exit-on-first-error=no -q)
      add_test(NAME curve_constanttime COMMAND ${memcheck} $<TARGET_FILE:curveconstanttime>)
      set_tests_properties(curve_constanttime PROPERTIES TIMEOUT 300)
      add_test(NAME curve_constanttimeprobe COMMAND ${memcheck} $<TARGET_FILE:curveconstanttime> probe)
      set_tests_properties(curve_constanttimeprobe PROPERTIES WILL_FAIL ON TIMEOUT 120)
    else()
      add_test(NAME curve_constanttime COMMAND ${scripts}/missing.sh valgrind "apt-get install valgrind")
    endif()
  endif()
  set_tests_properties(curve_constanttime PROPERTIES SKIP_RETURN_CODE 77)
endif()

if(TARGET curvebench)
  # Every benchmark of the curve once, so they keep building and running.
  # Nothing here asserts a timing.
  add_test(NAME curvebenchmarks COMMAND curvebench --benchmark_min_time=0.001)
  set_tests_properties(curvebenchmarks PROPERTIES RUN_SERIAL ON)
endif()

if(TARGET publickeybench)
  # Sealing to 16 public keys and opening with one identity, once, so that
  # it keeps building and running. Nothing here asserts a timing.
  add_test(NAME publickeybenchmarks COMMAND publickeybench --benchmark_min_time=0.001)
  set_tests_properties(publickeybenchmarks PROPERTIES RUN_SERIAL ON)
endif()
