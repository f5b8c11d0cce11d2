# Cross toolchain for 64-bit Windows: MinGW-w64, x86_64. Its programs run
# under Wine's 64-bit loader.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(KUZNECHIK_TRIPLE x86_64-w64-mingw32)
set(KUZNECHIK_WINE --win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
