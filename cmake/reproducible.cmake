# One commit builds the same bytes in any directory: the compiler writes no
# source or build path into the objects (through __FILE__ or debug
# information). Only in Release builds, the ones that ship, so that a
# debugger still finds the sources of a development build.
if(NOT MSVC)
    add_compile_options(
        "$<$<CONFIG:Release>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
        "$<$<CONFIG:Release>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>")
endif()
