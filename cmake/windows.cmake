# The 32-bit Windows DLL: kuznechik.dll, with the module's own entry point,
# an export table from plugin/kuznechik.def and no import at all.
target_sources(kuznechik PRIVATE plugin/dllmain.cpp)
set_target_properties(kuznechik PROPERTIES PREFIX "" OUTPUT_NAME kuznechik)
target_compile_options(kuznechik PRIVATE -fno-exceptions -fno-rtti -fno-stack-protector)
# Nothing unwinds through the module: leave out the unwind tables.
target_compile_options(kuznechik PRIVATE -fno-asynchronous-unwind-tables -fno-unwind-tables)
target_compile_options(kuznechikcore PRIVATE -fno-asynchronous-unwind-tables -fno-unwind-tables)
# No start-up code, no C or C++ runtime, no import library linked: any call
# the compiler emits to a library function fails the link instead of adding
# an import. The loader enters at DllMain (stdcall, 12 bytes of arguments).
target_link_options(kuznechik PRIVATE
  -nostdlib
  -Wl,--entry,_DllMain@12
  -Wl,--enable-stdcall-fixup
  -Wl,--gc-sections
  -Wl,--no-insert-timestamp
  ${PROJECT_SOURCE_DIR}/plugin/kuznechik.def)
set_property(TARGET kuznechik APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/plugin/kuznechik.def)
