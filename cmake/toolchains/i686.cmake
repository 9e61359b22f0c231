# Linux programs for i686 (32-bit, little-endian), run under qemu-i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(BASE64_CROSS_TRIPLET i686-linux-gnu)
set(BASE64_DEBIAN_ARCHITECTURE i386)
set(BASE64_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
