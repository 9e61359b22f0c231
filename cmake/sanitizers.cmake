# Instrumentation for the hardening builds. Applied to every target of the
# tree, tests included, so that the library code they call is checked too.
option(BASE64_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer, no recovery" OFF)
option(BASE64_FUZZ "Build the libFuzzer targets in fuzz/ (needs Clang)" OFF)

if(BASE64_SANITIZE)
    if(MSVC)
        message(FATAL_ERROR "BASE64_SANITIZE needs GCC or Clang")
    endif()
    # No recovery: the first finding ends the process, so a test cannot pass over it.
    set(base64_sanitizer_flags
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_options(${base64_sanitizer_flags})
    add_link_options(${base64_sanitizer_flags})
endif()

if(BASE64_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "BASE64_FUZZ needs Clang (libFuzzer); this is ${CMAKE_CXX_COMPILER_ID}")
    endif()
    # Coverage feedback for the library; each fuzz target adds libFuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
