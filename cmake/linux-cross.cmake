# Shared part of the cross builds for other Linux architectures, with
# Debian's g++-<triplet> compilers. The including toolchain file sets
# CMAKE_SYSTEM_PROCESSOR, BASE64_CROSS_TRIPLET and BASE64_QEMU.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${BASE64_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${BASE64_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${BASE64_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static programs, the unit tests included, run under qemu-user without the
# target's shared libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(BASE64_QEMU_PATH ${BASE64_QEMU})
if(NOT BASE64_QEMU_PATH)
    message(FATAL_ERROR "${BASE64_QEMU} is missing: install Debian's qemu-user")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${BASE64_QEMU_PATH})
