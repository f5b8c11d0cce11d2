# The trial of a module in a child process, and the process's handlers:
# modules that misbehave in each way the trial must catch, or that pass it
# and misbehave in the job only, through the library and through the tool;
# damaged copies of the module; a job ended by signals.
if(TARGET kuznechikhost)
  # These tests are of the process's own handlers and the trial's reading of
  # how a child died: a sanitizer's handlers step aside.
  set(trialenvironment ${exampleenvironment})
  set(testproperties TIMEOUT 120)
  set(quietsanitizer handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0:handle_sigfpe=0)
  if(KUZNECHIK_SANITIZE STREQUAL "address")
    list(APPEND trialenvironment ASAN_OPTIONS=${quietsanitizer})
    list(APPEND testproperties ENVIRONMENT ASAN_OPTIONS=${quietsanitizer})
  elseif(KUZNECHIK_SANITIZE STREQUAL "thread")
    list(APPEND trialenvironment TSAN_OPTIONS=${quietsanitizer})
    list(APPEND testproperties ENVIRONMENT TSAN_OPTIONS=${quietsanitizer})
  endif()

  set(behaviours longname shortname idlecrypt idledecrypt exitincrypt exitinsetup crashincrypt hangingname
    smallkey wrongexample crashinsetup crashonload exitonload slowname crashindecrypt crashinblocksize
    crashinkeysize crashonunload ignoreterm exitafterpass socketonload readsenvironment)
  # The wrong example under other names, some of which are Kuznechik's.
  set(names kuznechik=kuznechik dotted=Kuznechik.2 suffixed=KuznechikX numbered=Kuznechik2 shorter=Kuznechi)
  set(trialfixtures)
  set(trialtargets)
  # trialfixture(NAME BEHAVIOUR [CIPHERNAME]): the module libtrialNAME.
  function(trialfixture name behaviour)
    add_library(trial${name} SHARED fixtures/misbehaving.cpp)
    if(NOT WIN32)
      target_sources(trial${name} PRIVATE fixtures/misbehaving_linux.cpp)
    endif()
    target_link_libraries(trial${name} PRIVATE kuznechikcore)
    target_compile_definitions(trial${name} PRIVATE KUZNECHIK_BEHAVIOUR=${behaviour})
    if(ARGC GREATER 2)
      target_compile_definitions(trial${name} PRIVATE KUZNECHIK_CIPHERNAME="${ARGV2}")
    endif()
    set_target_properties(trial${name} PROPERTIES PREFIX "lib" CXX_VISIBILITY_PRESET hidden)
    if(WIN32)
      target_link_options(trial${name} PRIVATE -static)
    endif()
    if(NOT KUZNECHIK_SANITIZE STREQUAL "")
      # A module from outside, as hosts meet them: not built for the sanitizer.
      target_compile_options(trial${name} PRIVATE -fno-sanitize=all)
    endif()
    set(trialfixtures ${trialfixtures} ${name}=$<TARGET_FILE:trial${name}> PARENT_SCOPE)
    set(trialtargets ${trialtargets} trial${name} PARENT_SCOPE)
  endfunction()
  foreach(behaviour IN LISTS behaviours)
    trialfixture(${behaviour} ${behaviour})
  endforeach()
  foreach(row IN LISTS names)
    string(REGEX REPLACE "=.*" "" tag ${row})
    string(REGEX REPLACE "^[^=]*=" "" ciphername ${row})
    trialfixture(named${tag} wrongexample ${ciphername})
  endforeach()

  # openmodule on the fixtures, and on a module file replaced between its
  # stages, on Linux and under Wine: no GoogleTest, which the Windows
  # builds lack. The program is its trial's child.
  add_executable(openmoduletest openmodule_test.cpp)
  if(KUZNECHIK_FILTERED)
    target_compile_definitions(openmoduletest PRIVATE KUZNECHIK_FILTERED=1)
  endif()
  target_link_libraries(openmoduletest PRIVATE kuznechikhostlib)
  target_include_directories(openmoduletest PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(openmoduletest PRIVATE KUZNECHIK_MODULE_PATH="$<TARGET_FILE:kuznechik>"
    KUZNECHIK_FIXTURES="$<TARGET_FILE_DIR:triallongname>" KUZNECHIK_SUFFIX="${CMAKE_SHARED_LIBRARY_SUFFIX}")
  if(WIN32)
    target_link_options(openmoduletest PRIVATE -static)
  endif()
  add_dependencies(openmoduletest kuznechik ${trialtargets})
  add_test(NAME openmodule COMMAND openmoduletest)
  set_tests_properties(openmodule PROPERTIES TIMEOUT 300 ENVIRONMENT "${trialenvironment}"
    PASS_REGULAR_EXPRESSION "openmodule: [0-9]+ passed, 0 failed")
  if(WIN32)
    set_tests_properties(openmodule PROPERTIES FIXTURES_REQUIRED wine)
  endif()

  if(NOT WIN32)
    # The library's side: trymodule on each fixture, the handlers in child
    # processes. The program is its trial's child, so it has a main of its own.
    if(TARGET GTest::gtest)
      set(gtestlibrary GTest::gtest)
    else()
      set(gtestlibrary gtest)
    endif()
    add_executable(trialtest trial_test.cpp)
    if(KUZNECHIK_FILTERED)
      target_compile_definitions(trialtest PRIVATE KUZNECHIK_FILTERED=1)
    endif()
    target_link_libraries(trialtest PRIVATE kuznechikhostlib ${gtestlibrary})
    target_include_directories(trialtest PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(trialtest PRIVATE KUZNECHIK_MODULE_PATH="$<TARGET_FILE:kuznechik>"
      KUZNECHIK_FIXTURES="$<TARGET_FILE_DIR:triallongname>")
    add_dependencies(trialtest kuznechik)
    add_dependencies(trialtest ${trialtargets})
    gtest_discover_tests(trialtest DISCOVERY_MODE PRE_TEST PROPERTIES ${testproperties})
  endif()

  # The tool's side: each fixture with info and with a job, signals during a
  # job, cut module files.
  add_test(NAME trial COMMAND ${scripts}/trial.sh ${CMAKE_STRIP} $<TARGET_FILE:kuznechik> ${trialfixtures} --
    ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:kuznechikhost>)
  set_tests_properties(trial PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

  # Modules that pass the trial and misbehave later, against the module's
  # process; whether it runs under a system-call filter decides what some
  # of them achieve. Windows has a table of its own.
  if(WIN32)
    set(latefaults exitprocess terminateself exitcall abortcall ownhandler writestdout writehandles writepast
      startprocess openfile killparent slowblocks silent past1 past16 past32 past256 past4096 before16
      forgedtext)
    set(latesource fixtures/latefault_windows.cpp)
  else()
    set(latefaults exitcall quickexit underscoreexit abortcall ownhandler writestdout pwritethread writepast
      killself killparent closestdout changedir openfile opensocket slowblocks openwhenloaded)
    set(latesource fixtures/latefault.cpp)
    find_package(Threads REQUIRED)
  endif()
  set(latefixtures)
  foreach(fault IN LISTS latefaults)
    add_library(late${fault} SHARED ${latesource})
    target_link_libraries(late${fault} PRIVATE kuznechikcore)
    target_compile_definitions(late${fault} PRIVATE KUZNECHIK_LATEFAULT=${fault})
    set_target_properties(late${fault} PROPERTIES PREFIX "lib" CXX_VISIBILITY_PRESET hidden)
    if(WIN32)
      target_link_options(late${fault} PRIVATE -static)
    else()
      target_link_libraries(late${fault} PRIVATE Threads::Threads)
    endif()
    if(NOT KUZNECHIK_SANITIZE STREQUAL "")
      target_compile_options(late${fault} PRIVATE -fno-sanitize=all)
    endif()
    list(APPEND latefixtures ${fault}=$<TARGET_FILE:late${fault}>)
  endforeach()
  # Modules that break the protocol of the module's process from inside it
  # (on Linux, where such a module finds its channel and shared memory).
  if(NOT WIN32)
    set(forgeries shortreply longreply wrongsequence chunkcount outlength carrysize flood)
    foreach(forgery IN LISTS forgeries)
      add_library(forged${forgery} SHARED fixtures/forged.cpp)
      target_link_libraries(forged${forgery} PRIVATE kuznechikcore kuznechikheaders Threads::Threads)
      target_include_directories(forged${forgery} PRIVATE ${PROJECT_SOURCE_DIR}/hostlib/include)
      target_compile_definitions(forged${forgery} PRIVATE KUZNECHIK_FORGERY=${forgery})
      set_target_properties(forged${forgery} PROPERTIES PREFIX "lib" CXX_VISIBILITY_PRESET hidden)
      if(NOT KUZNECHIK_SANITIZE STREQUAL "")
        target_compile_options(forged${forgery} PRIVATE -fno-sanitize=all)
      endif()
      list(APPEND latefixtures ${forgery}=$<TARGET_FILE:forged${forgery}>)
    endforeach()
  endif()
  # Modules written to get out of the module's process, against its whole
  # confinement: where it holds (native Linux, no sanitizer).
  if(KUZNECHIK_FILTERED)
    set(hostiles filteroff filterthread loadsecrets jobsecret setowner otherlimit silent stopself memory threads
      rewrite past1 past16 past32 past256 past4096 before16 forgedtext)
    set(hostilefixtures)
    set(secrets ${CMAKE_CURRENT_BINARY_DIR}/hostilesecrets)
    foreach(hostile IN LISTS hostiles)
      add_library(hostile${hostile} SHARED fixtures/hostile.cpp)
      target_link_libraries(hostile${hostile} PRIVATE kuznechikcore kuznechikheaders Threads::Threads)
      target_include_directories(hostile${hostile} PRIVATE ${PROJECT_SOURCE_DIR}/hostlib/include)
      target_compile_definitions(hostile${hostile} PRIVATE KUZNECHIK_HOSTILE=${hostile}
        KUZNECHIK_SECRETS="${secrets}")
      set_target_properties(hostile${hostile} PROPERTIES PREFIX "lib" CXX_VISIBILITY_PRESET hidden)
      list(APPEND hostilefixtures ${hostile}=$<TARGET_FILE:hostile${hostile}>)
    endforeach()
    add_test(NAME hostile COMMAND ${scripts}/hostile.sh $<TARGET_FILE:kuznechik> ${secrets} ${hostilefixtures} --
      $<TARGET_FILE:kuznechikhost>)
    set_tests_properties(hostile PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 ENVIRONMENT "${trialenvironment}")
  endif()

  if(KUZNECHIK_FILTERED)
    set(filtered 1)
  else()
    set(filtered 0)
  endif()
  add_test(NAME latefaults COMMAND ${scripts}/latefaults.sh ${filtered} $<TARGET_FILE:kuznechik> ${latefixtures} --
    ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:kuznechikhost>)
  set_tests_properties(latefaults PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 ENVIRONMENT "${trialenvironment}")
  if(WIN32)
    set_tests_properties(latefaults PROPERTIES FIXTURES_REQUIRED wine)
  endif()

  # Damaged copies of the module, each run with info and selftest. The
  # script finds the loader's tables in the section list of GNU objdump,
  # which gives their file offsets (llvm-objdump's does not).
  set(sectionlister ${CMAKE_OBJDUMP})
  if(NOT CMAKE_CROSSCOMPILING)
    find_program(GNUOBJDUMP objdump)
    if(GNUOBJDUMP)
      set(sectionlister ${GNUOBJDUMP})
    endif()
  endif()
  add_test(NAME damagedmodules COMMAND ${scripts}/damagedmodules.sh ${sectionlister} $<TARGET_FILE:kuznechik> --
    ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:kuznechikhost>)
  set_tests_properties(damagedmodules PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  set_tests_properties(trial damagedmodules PROPERTIES ENVIRONMENT "${trialenvironment}")
  if(WIN32)
    set_tests_properties(trial damagedmodules PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endif()
