# Fails unless every Linux cross architecture is complete and read alike:
# its toolchain file sets a triplet, Debian architecture and emulator that
# agree with one another; the shell scripts read the same architectures and
# settings as CMake; and cmake/presets/architectures.json, which gives each
# its presets, is what cmake/presets/write-architectures.cmake writes from
# the toolchain files now.
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -P architectures_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/architectures.cmake)

set(problems "")
macro(problem)
    list(APPEND problems "${ARGN}")
endmacro()

base64_cross_architectures(architectures)
if(NOT architectures)
    message(FATAL_ERROR "no toolchain file in ${BASE64_TOOLCHAINS_DIR} includes linux-cross.cmake")
endif()

# The shell scripts' reading of the same files.
set(settings CMAKE_SYSTEM_PROCESSOR BASE64_CROSS_TRIPLET BASE64_DEBIAN_ARCHITECTURE BASE64_QEMU)
string(REPLACE ";" " " shell_settings "${settings}")
execute_process(
    COMMAND bash -c ". scripts/architectures.sh && for arch in $(cross_architectures); do
                         echo \"$arch\"; for variable in ${shell_settings}; do echo \"$(cross_setting \"$arch\" \"$variable\")\"; done
                     done"
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE shell_listing RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "scripts/architectures.sh failed")
endif()
set(cmake_listing "")
foreach(arch IN LISTS architectures)
    string(APPEND cmake_listing "${arch}\n")
    foreach(variable IN LISTS settings)
        base64_cross_setting(value ${arch} ${variable})
        string(APPEND cmake_listing "${value}\n")
    endforeach()
endforeach()
if(NOT shell_listing STREQUAL cmake_listing)
    problem("scripts/architectures.sh lists (name, then ${settings}):\n${shell_listing}"
            "but cmake/architectures.cmake:\n${cmake_listing}")
endif()

find_program(dpkg_architecture dpkg-architecture)
if(NOT dpkg_architecture)
    message(FATAL_ERROR "dpkg-architecture (Debian's dpkg-dev) is missing: it checks the Debian architectures")
endif()

foreach(arch IN LISTS architectures)
    foreach(variable IN LISTS settings)
        base64_cross_setting(${variable} ${arch} ${variable})
        if(NOT ${variable})
            problem("cmake/toolchains/${arch}.cmake does not set ${variable} (one `set(${variable} value)` line)")
        endif()
    endforeach()
    if(BASE64_DEBIAN_ARCHITECTURE)
        execute_process(COMMAND ${dpkg_architecture} -a ${BASE64_DEBIAN_ARCHITECTURE} -qDEB_HOST_GNU_TYPE
            OUTPUT_VARIABLE gnu_type OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(NOT gnu_type STREQUAL BASE64_CROSS_TRIPLET)
            problem("${arch}: Debian's architecture ${BASE64_DEBIAN_ARCHITECTURE} has the triplet "
                    "'${gnu_type}', not ${BASE64_CROSS_TRIPLET}")
        endif()
    endif()
    if(NOT BASE64_QEMU MATCHES "^qemu-")
        problem("${arch}: the emulator '${BASE64_QEMU}' is none of qemu-user's qemu-<arch>")
    endif()
endforeach()

# The presets as the toolchain files give them today.
set(written ${BINARY_DIR}/architectures.json)
execute_process(
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${written} -P ${SOURCE_DIR}/cmake/presets/write-architectures.cmake
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cmake/presets/write-architectures.cmake failed")
endif()
file(READ ${written} expected)
file(READ ${SOURCE_DIR}/cmake/presets/architectures.json committed)
if(NOT committed STREQUAL expected)
    problem("cmake/presets/architectures.json is not what the toolchain files give: run "
            "`cmake -P cmake/presets/write-architectures.cmake` and commit the result")
endif()

if(problems)
    list(JOIN problems "\n  " lines)
    message(FATAL_ERROR "the cross architectures (${architectures}) disagree:\n  ${lines}")
endif()
message(STATUS "cross architectures, complete everywhere: ${architectures}")
