# The Windows DLL: kuznechik.dll, with the module's own entry point, an
# export table from plugin/kuznechik.def, a version resource and no import
# at all.
enable_language(RC)
target_sources(kuznechik PRIVATE plugin/dllmain.cpp ${PROJECT_BINARY_DIR}/kuznechik.rc)
set_target_properties(kuznechik PROPERTIES PREFIX "" OUTPUT_NAME kuznechik)

# What Windows shows under Properties, Details.
set(KUZNECHIK_FILEDESCRIPTION "Kuznechik block cipher module (GOST R 34.12-2015)")
set(KUZNECHIK_ORIGINALFILENAME "kuznechik.dll")
set(KUZNECHIK_FILETYPE "VFT_DLL")
configure_file(plugin/version.rc.in ${PROJECT_BINARY_DIR}/kuznechik.rc @ONLY)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # 32-bit x86 has no table-based unwinding and nothing unwinds through the
  # module: leave out the unwind tables. The loader enters at DllMain, whose
  # standard-call name carries its 12 bytes of arguments.
  foreach(target kuznechikcore kuznechik)
    target_compile_options(${target} PRIVATE -fno-asynchronous-unwind-tables -fno-unwind-tables)
  endforeach()
  set(entry _DllMain@12 -Wl,--enable-stdcall-fixup)
else()
  # x64 code keeps its unwind data (.pdata, .xdata): the system unwinds
  # through every frame, so a host's structured exception handler around a
  # call into the module (a bad buffer pointer, say) must be able to walk
  # back out of it. x64 has one calling convention and no decoration.
  set(entry DllMain)
endif()

# No start-up code, no C or C++ runtime, no import library linked: any call
# the compiler emits to a library function fails the link instead of adding
# an import. No time stamp, so two builds give the same bytes.
target_link_options(kuznechik PRIVATE
  -nostdlib
  -Wl,--entry,${entry}
  -Wl,--gc-sections
  -Wl,--no-insert-timestamp
  ${PROJECT_SOURCE_DIR}/plugin/kuznechik.def)
set_property(TARGET kuznechik APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/plugin/kuznechik.def)
