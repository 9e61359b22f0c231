# Linux programs for riscv64 (64-bit RISC-V, little-endian), run under qemu-riscv64.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(BASE64_CROSS_TRIPLET riscv64-linux-gnu)
set(BASE64_DEBIAN_ARCHITECTURE riscv64)
set(BASE64_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
