# The host tool's conventions on the command line, its man page and its
# bash completion.
if(TARGET kuznechikhost)
  # '-' for files, where the module comes from, errors in one line and the
  # tool's words, short options, terminals, key file permissions, links,
  # sealed files: on Linux, and under Wine where they apply.
  add_test(NAME conventions COMMAND ${scripts}/conventions.sh $<TARGET_FILE:kuznechik> --
    ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:kuznechikhost>)
  set_tests_properties(conventions PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 ENVIRONMENT "${exampleenvironment}")
  # The tool's ways to lose data: outputs that are files the job reads,
  # descriptors named as paths, write-protected outputs, out of memory.
  add_test(NAME dataloss COMMAND ${scripts}/dataloss.sh $<TARGET_FILE:kuznechik> --
    ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:kuznechikhost>)
  set_tests_properties(dataloss PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 ENVIRONMENT "${exampleenvironment}")
  # seal and open over several files: all good, one damaged or missing in
  # the middle, existing outputs, names twice, an input that is another's
  # output, each folder synced once.
  add_test(NAME manyfiles COMMAND ${scripts}/manyfiles.sh $<TARGET_FILE:kuznechik> --
    ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:kuznechikhost>)
  set_tests_properties(manyfiles PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 ENVIRONMENT "${exampleenvironment}")
  # The habits of gzip, age and gpg: a row per slip, file arguments that
  # say where they wrote, -c, modes and times kept, the README's examples.
  add_test(NAME habits COMMAND ${scripts}/habits.sh $<TARGET_FILE:kuznechik> --
    ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:kuznechikhost>)
  set_tests_properties(habits PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  if(WIN32)
    set_tests_properties(conventions dataloss manyfiles habits PROPERTIES FIXTURES_REQUIRED wine)
  else()
    # Every option that a command's help lists is in the man page.
    find_program(MAN man)
    if(MAN)
      add_test(NAME manpage COMMAND ${scripts}/manpage.sh ${MAN} ${PROJECT_BINARY_DIR}/tool/kuznechikhost.1 --
        ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:kuznechikhost>)
    else()
      add_test(NAME manpage COMMAND ${scripts}/missing.sh man "apt-get install man-db")
    endif()
    set_tests_properties(manpage PROPERTIES SKIP_RETURN_CODE 77)

    # The completion script in bash: commands, options and modes.
    add_test(NAME completion COMMAND ${scripts}/completion.sh ${PROJECT_SOURCE_DIR}/tool/kuznechikhost.bash --
      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:kuznechikhost>)
    set_tests_properties(completion PROPERTIES SKIP_RETURN_CODE 77)

    # Outputs in a sticky folder writable by all, against a second user's
    # links, FIFOs and files there.
    if(NOT CMAKE_CROSSCOMPILING)
      add_test(NAME sharedfolders COMMAND ${scripts}/sharedfolders.sh $<TARGET_FILE:kuznechik> --
        $<TARGET_FILE:kuznechikhost>)
      set_tests_properties(sharedfolders PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
    endif()
  endif()
endif()

if(TARGET kuznechikhosttool AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  # The tool's objects with every message of the library renamed: what the
  # tool decides on a failure is the same (exit statuses, hints, its own
  # lines, a quiet end), so none of it reads a message's text.
  add_executable(renamedtool renamedmessages.cpp)
  target_link_libraries(renamedtool PRIVATE kuznechikhosttool)
  add_dependencies(renamedtool kuznechik)
  add_test(NAME renamedmessages COMMAND ${scripts}/renamed.sh $<TARGET_FILE:kuznechik> -- $<TARGET_FILE:renamedtool>)
  set_tests_properties(renamedmessages PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
