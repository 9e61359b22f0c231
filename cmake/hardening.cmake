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

if(BASE64_HARDEN AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        message(FATAL_ERROR "BASE64_HARDEN needs GCC or Clang; turn it off for ${CMAKE_CXX_COMPILER_ID}")
    endif()

    target_compile_options(base64_hardening INTERFACE
        -fPIE -fstack-protector-strong -fstack-clash-protection -fcf-protection)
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
    # runs no loader, but relocates itself at every start. Afterwards its
    # relocated data and GOT are read-only (RELRO, all bound at start: now).
    target_link_options(base64_hardened_program INTERFACE
        $<IF:$<BOOL:${BASE64_STATIC_TOOLS}>,-static-pie,-pie> LINKER:-z,relro,-z,now)
    # That self-relocation is most of the protections' run cost. The packed
    # format (DT_RELR) shrinks the table a hundredfold and the start-up loop
    # by a third, where the linker and C library know it (binutils 2.38,
    # glibc 2.36).
    include(CheckLinkerFlag)
    check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" BASE64_HAVE_PACK_RELATIVE_RELOCS)
    if(BASE64_HAVE_PACK_RELATIVE_RELOCS)
        target_link_options(base64_hardened_program INTERFACE LINKER:-z,pack-relative-relocs)
    endif()
endif()
