# Cross toolchain for Linux on another processor, shared by the aarch64 and
# s390x toolchain files, which set CMAKE_SYSTEM_PROCESSOR and
# KUZNECHIK_TRIPLE before including it. Debian's cross compilers
# (g++-<triple>) and their libraries under /usr/<triple>; what is built runs
# under qemu-user, called explicitly with that library folder, so no binfmt
# registration is needed.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${KUZNECHIK_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KUZNECHIK_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${KUZNECHIK_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR} -L /usr/${KUZNECHIK_TRIPLE})
