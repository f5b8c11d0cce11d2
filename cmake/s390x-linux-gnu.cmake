# Cross toolchain for big-endian IBM Z Linux, run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KUZNECHIK_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
