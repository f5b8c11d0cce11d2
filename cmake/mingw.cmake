# Cross toolchain for Windows with MinGW-w64, shared by the 32- and 64-bit
# toolchain files, which set KUZNECHIK_TRIPLE (and KUZNECHIK_WINE, the
# wine.sh options) before including it.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KUZNECHIK_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KUZNECHIK_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${KUZNECHIK_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KUZNECHIK_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows programs built here run under Wine, in one prefix of the build
# tree, whichever folder a test runs them in.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/common/wine.sh --prefix ${CMAKE_BINARY_DIR}/tests/wineprefix
  ${KUZNECHIK_WINE})
