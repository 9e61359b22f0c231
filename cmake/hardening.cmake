# Exploit mitigations for encrypt, decrypt and the library they link, as
# distributions expect of programs that read files anyone may have written.
# Linux only: the Windows linker already marks its programs for ASLR,
# high-entropy addresses and DEP (a test checks that they stay so).
option(BASE64_HARDEN "Build encrypt, decrypt and their library with exploit mitigations (Linux)" ON)

# Compile flags, for the library and the programs.
add_library(base64_hardening INTERFACE)
# Link flags, for the programs only: a static library passes its link flags
# on to every program that links it, tests included.
add_library(base64_hardened_program INTERFACE)
# How the programs link when BASE64_STATIC_TOOLS is on (a static PIE is one
# option too, so tools/base64 gives it with the rest of the static link).
set(BASE64_STATIC_LINK -static)
# Whether the programs are position-independent (for the mitigation test).
set(BASE64_PIE_PROGRAMS OFF)

if(BASE64_HARDEN AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        message(FATAL_ERROR "BASE64_HARDEN needs GCC or Clang; turn it off for ${CMAKE_CXX_COMPILER_ID}")
    endif()
    include(CheckLinkerFlag)

    target_compile_options(base64_hardening INTERFACE
        -fPIE -fstack-protector-strong -fstack-clash-protection)
    # Branch-target marks: endbr on x86, BTI and return-address signing on
    # arm64. Chosen by processor, not probed: Clang takes the other one's flag
    # when it compiles and links at once, as a probe does, and only -c warns.
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
        target_compile_options(base64_hardening INTERFACE -fcf-protection)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
        target_compile_options(base64_hardening INTERFACE -mbranch-protection=standard)
    endif()
    # Checked string and memory calls. glibc applies them to optimised code
    # only (and warns otherwise); the sanitizers check those calls themselves
    # but not their checked variants. -U first: a packager's flags may already
    # ask for another level.
    if(NOT BASE64_SANITIZE)
        target_compile_options(base64_hardening INTERFACE
            "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
    endif()

    # Position-independent programs, so that the kernel places them at a
    # random address. A statically linked one becomes a static PIE: it still
    # runs no loader, but relocates itself at every start. Some C libraries
    # lack the start file for that (rcrt1.o; Debian's s390x and riscv64 ones
    # do). The flags are given by hand: CMake's POSITION_INDEPENDENT_CODE
    # would add a -pie after -static-pie, which undoes it.
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    if(NOT BASE64_STATIC_TOOLS)
        set(pie_link -pie)
        target_link_options(base64_hardened_program INTERFACE -pie)
    else()
        check_linker_flag(CXX -static-pie BASE64_HAVE_STATIC_PIE)
        if(BASE64_HAVE_STATIC_PIE)
            set(pie_link -static-pie)
            set(BASE64_STATIC_LINK -static-pie)
        else()
            set(pie_link "")
            message(STATUS "No static PIE on this target: encrypt and decrypt keep a fixed address")
        endif()
    endif()
    # Relocated data and the GOT read-only after start, every symbol bound then.
    target_link_options(base64_hardened_program INTERFACE LINKER:-z,relro,-z,now)

    if(pie_link)
        set(BASE64_PIE_PROGRAMS ON)
        # The self-relocation is most of the protections' run cost. Its packed
        # table (DT_RELR; binutils 2.38, glibc 2.36) is a hundredth the size of
        # the usual one and takes a third less time to apply. Checked in the
        # programs' own link mode, where a linker may only warn that it
        # ignores the flag (binutils 2.40 on arm64 does, for static PIEs).
        set(CMAKE_REQUIRED_LINK_OPTIONS ${pie_link})
        check_linker_flag(CXX "LINKER:--fatal-warnings,-z,pack-relative-relocs" BASE64_HAVE_PACK_RELATIVE_RELOCS)
        if(BASE64_HAVE_PACK_RELATIVE_RELOCS)
            target_link_options(base64_hardened_program INTERFACE LINKER:-z,pack-relative-relocs)
        endif()
        unset(CMAKE_REQUIRED_LINK_OPTIONS)
    endif()
    unset(CMAKE_REQUIRED_FLAGS)
endif()
