# Linux programs for aarch64 (64-bit ARM, little-endian), run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(BASE64_CROSS_TRIPLET aarch64-linux-gnu)
set(BASE64_DEBIAN_ARCHITECTURE arm64)
set(BASE64_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
