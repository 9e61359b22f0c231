# Shared part of the cross builds for other Linux architectures, with
# Debian's g++-<triplet> compilers. Each architecture is one toolchain file
# in this directory, named after its preset, that sets
# CMAKE_SYSTEM_PROCESSOR, BASE64_CROSS_TRIPLET, BASE64_DEBIAN_ARCHITECTURE
# (for the .deb) and BASE64_QEMU, one `set` a line, and then includes this
# file. Its first line, a comment, says what it builds. scripts/architectures.sh
# and cmake/architectures.cmake list the architectures and read those
# settings from these files, and cmake/presets/write-architectures.cmake
# writes their presets from them.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${BASE64_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${BASE64_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${BASE64_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs run under qemu-user without the target's shared libraries, so
# they are linked statically: encrypt and decrypt by their own setting (as a
# static PIE where the target has one: a -static beside -static-pie would
# undo it), the unit tests in tests/CMakeLists.txt.

find_program(BASE64_QEMU_PATH ${BASE64_QEMU})
if(NOT BASE64_QEMU_PATH)
    message(FATAL_ERROR "${BASE64_QEMU} is missing: install Debian's qemu-user")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${BASE64_QEMU_PATH})
