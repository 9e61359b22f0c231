# The Linux cross architectures, read from their toolchain files in
# cmake/toolchains/ as scripts/architectures.sh reads them: a file that
# includes linux-cross.cmake is one, named after its preset, and sets its
# triplet, Debian architecture and emulator one `set` a line.
# cmake/presets/write-architectures.cmake writes their presets from them.
set(BASE64_TOOLCHAINS_DIR ${CMAKE_CURRENT_LIST_DIR}/toolchains)

# base64_cross_architectures(<out>): their names, sorted.
function(base64_cross_architectures out)
    file(GLOB files LIST_DIRECTORIES false ${BASE64_TOOLCHAINS_DIR}/*.cmake)
    set(names "")
    foreach(file IN LISTS files)
        file(STRINGS ${file} includes REGEX "^include\\(.*/linux-cross\\.cmake\\)$")
        if(includes)
            cmake_path(GET file STEM name)
            list(APPEND names ${name})
        endif()
    endforeach()
    list(SORT names)
    set(${out} ${names} PARENT_SCOPE)
endfunction()

# base64_cross_setting(<out> <arch> <variable>): the value that the
# architecture's toolchain file sets, or empty.
function(base64_cross_setting out arch variable)
    file(STRINGS ${BASE64_TOOLCHAINS_DIR}/${arch}.cmake line REGEX "^set\\(${variable} [^ )]+\\)$")
    string(REGEX REPLACE "^set\\(${variable} ([^ )]+)\\)$" "\\1" value "${line}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()
