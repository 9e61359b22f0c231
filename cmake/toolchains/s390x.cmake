# Cross build for s390x-linux-gnu (big-endian, 64-bit), run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(BASE64_CROSS_TRIPLET s390x-linux-gnu)
set(BASE64_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
