# Cross toolchain for 64-bit Arm Linux, run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KUZNECHIK_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
