# Fails unless every Linux cross architecture is complete and named alike
# everywhere: its toolchain file sets a triplet, Debian architecture and
# emulator that agree with one another; the shell scripts list the same
# architectures and read the same settings; CMakePresets.json has its
# configure, build, test, package and workflow presets, and no cross preset
# lacks a toolchain file; docs/BUILDING.md, where users read of the
# presets, names it.
#   cmake -DSOURCE_DIR=... -P architectures_test.cmake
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

file(READ ${SOURCE_DIR}/CMakePresets.json presets)
file(READ ${SOURCE_DIR}/docs/BUILDING.md building)

# preset_index(<out> <kind> <name>): the index of the preset NAME in the
# list KIND (configurePresets, ...), or -1.
function(preset_index out kind name)
    string(JSON count LENGTH "${presets}" ${kind})
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        string(JSON preset_name GET "${presets}" ${kind} ${i} name)
        if(preset_name STREQUAL name)
            set(${out} ${i} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${out} -1 PARENT_SCOPE)
endfunction()

# inherits(<out> <kind> <index> <parent>): whether the preset inherits PARENT
# directly (`inherits` is a name or a list of names).
function(inherits out kind index parent)
    string(JSON parents ERROR_VARIABLE none GET "${presets}" ${kind} ${index} inherits)
    set(found FALSE)
    if(parents STREQUAL parent)
        set(found TRUE)
    elseif(parents MATCHES "^\\[")
        string(JSON count LENGTH "${parents}")
        math(EXPR last "${count} - 1")
        foreach(i RANGE ${last})
            string(JSON name GET "${parents}" ${i})
            if(name STREQUAL parent)
                set(found TRUE)
            endif()
        endforeach()
    endif()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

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

    # The configure preset takes its toolchain file by name from `cross`.
    preset_index(index configurePresets ${arch})
    if(index EQUAL -1)
        problem("CMakePresets.json has no configure preset ${arch}")
    else()
        inherits(from_cross configurePresets ${index} cross)
        string(JSON own_toolchain ERROR_VARIABLE none GET "${presets}" configurePresets ${index} toolchainFile)
        if(NOT from_cross OR own_toolchain)
            problem("the configure preset ${arch} must inherit `cross` and name no toolchain file of its own")
        endif()
    endif()
    # Build (which installs, as `cross` says), test and package presets.
    foreach(kind IN ITEMS buildPresets testPresets packagePresets)
        preset_index(index ${kind} ${arch})
        if(index EQUAL -1)
            problem("CMakePresets.json has no ${kind} entry ${arch}")
            continue()
        endif()
        string(JSON configure ERROR_VARIABLE none GET "${presets}" ${kind} ${index} configurePreset)
        if(NOT configure STREQUAL arch)
            problem("the ${kind} entry ${arch} uses the configure preset '${configure}'")
        endif()
        if(kind STREQUAL "buildPresets")
            inherits(from_cross ${kind} ${index} cross)
            if(NOT from_cross)
                problem("the build preset ${arch} must inherit `cross`, which installs for the end-to-end suite")
            endif()
        endif()
    endforeach()
    preset_index(index workflowPresets ${arch})
    if(index EQUAL -1)
        problem("CMakePresets.json has no workflow preset ${arch}")
    else()
        string(JSON steps GET "${presets}" workflowPresets ${index} steps)
        set(expected "")
        set(actual "")
        foreach(type IN ITEMS configure build test package)
            string(APPEND expected "${type}:${arch} ")
        endforeach()
        string(JSON count LENGTH "${steps}")
        math(EXPR last "${count} - 1")
        foreach(i RANGE ${last})
            string(JSON type GET "${steps}" ${i} type)
            string(JSON name GET "${steps}" ${i} name)
            string(APPEND actual "${type}:${name} ")
        endforeach()
        if(NOT actual STREQUAL expected)
            problem("the workflow ${arch} has the steps '${actual}', not '${expected}'")
        endif()
    endif()

    string(FIND "${building}" "`${arch}`" at)
    if(at EQUAL -1)
        problem("docs/BUILDING.md does not name the preset `${arch}`")
    endif()
endforeach()

# No cross preset without a toolchain file that makes it one.
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON name GET "${presets}" configurePresets ${i} name)
    inherits(from_cross configurePresets ${i} cross)
    if(from_cross AND NOT name IN_LIST architectures)
        problem("the configure preset ${name} inherits `cross`, but cmake/toolchains/${name}.cmake "
                "is no cross toolchain file (one that includes linux-cross.cmake)")
    endif()
endforeach()

if(problems)
    list(JOIN problems "\n  " lines)
    message(FATAL_ERROR "the cross architectures (${architectures}) disagree:\n  ${lines}")
endif()
message(STATUS "cross architectures, complete everywhere: ${architectures}")
