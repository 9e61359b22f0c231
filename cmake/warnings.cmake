# Warnings for the project's own targets only; consumers are not affected.
add_library(base64_warnings INTERFACE)
if(MSVC)
    target_compile_options(base64_warnings INTERFACE /W4 $<$<BOOL:${BASE64_WARNINGS_AS_ERRORS}>:/WX>)
else()
    target_compile_options(base64_warnings INTERFACE
        -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
        $<$<BOOL:${BASE64_WARNINGS_AS_ERRORS}>:-Werror>)
endif()
