# Cross toolchain for 32-bit Windows: MinGW-w64, i686.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KUZNECHIK_TRIPLE i686-w64-mingw32)
set(KUZNECHIK_WINE "")
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
