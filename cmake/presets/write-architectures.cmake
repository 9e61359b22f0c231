# Writes architectures.json beside this file: for each Linux cross
# architecture of cmake/toolchains/ (cmake/architectures.cmake), its
# configure, build, test, package and workflow presets, so that a new
# toolchain file is the only place an architecture is written. The display
# name is the toolchain file's first line, its comment.
#   cmake -P cmake/presets/write-architectures.cmake        (after adding or
#   removing a toolchain file, or changing its first line)
# -DOUTPUT=FILE writes elsewhere: the test that the file is current does so.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../architectures.cmake)
if(NOT OUTPUT)
    set(OUTPUT ${CMAKE_CURRENT_LIST_DIR}/architectures.json)
endif()

base64_cross_architectures(architectures)
if(NOT architectures)
    message(FATAL_ERROR "no toolchain file in ${BASE64_TOOLCHAINS_DIR} includes linux-cross.cmake")
endif()

# One line a preset, as the hand-written presets list the architectures.
foreach(kind IN ITEMS configure build test package workflow)
    set(${kind} "")
endforeach()
foreach(arch IN LISTS architectures)
    file(STRINGS ${BASE64_TOOLCHAINS_DIR}/${arch}.cmake first LIMIT_COUNT 1)
    if(NOT first MATCHES "^# (.+)\\.$")
        message(FATAL_ERROR "cmake/toolchains/${arch}.cmake does not start with a comment line that says "
                            "what it builds, which is the preset's display name")
    endif()
    string(REPLACE "\\" "\\\\" display "${CMAKE_MATCH_1}")
    string(REPLACE "\"" "\\\"" display "${display}")
    set(name "\"name\": \"${arch}\"")
    set(uses "\"configurePreset\": \"${arch}\"")
    list(APPEND configure "{${name}, \"inherits\": \"cross\", \"displayName\": \"${display}\"}")
    list(APPEND build "{${name}, \"inherits\": \"cross\", ${uses}}")
    list(APPEND test "{${name}, \"inherits\": \"base\", ${uses}}")
    list(APPEND package "{${name}, \"inherits\": \"cross\", ${uses}}")
    set(steps "")
    foreach(type IN ITEMS configure build test package)
        list(APPEND steps "{\"type\": \"${type}\", \"name\": \"${arch}\"}")
    endforeach()
    list(JOIN steps ", " steps)
    list(APPEND workflow "{${name}, \"steps\": [${steps}]}")
endforeach()

set(json "{\n  \"version\": 6,\n  \"include\": [\"shared.json\"],\n")
foreach(kind IN ITEMS configure build test package workflow)
    list(JOIN ${kind} ",\n    " entries)
    string(APPEND json "  \"${kind}Presets\": [\n    ${entries}\n  ]")
    if(NOT kind STREQUAL "workflow")
        string(APPEND json ",")
    endif()
    string(APPEND json "\n")
endforeach()
string(APPEND json "}\n")
file(WRITE ${OUTPUT} "${json}")
