# Linux programs for s390x (64-bit, big-endian), run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(BASE64_CROSS_TRIPLET s390x-linux-gnu)
set(BASE64_DEBIAN_ARCHITECTURE s390x)
set(BASE64_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
