# The Debian source package (debian/) and the RPM spec repeat what the
# project's own packages take from cmake/packaging.cmake and
# packaging/copyright: name, version, summary, description, maintainer and
# copyright. Fails, naming each, where they have drifted apart.
# Usage: cmake -DSOURCE_DIR=... -DBINARY_DIR=... -P distro_metadata_test.cmake
include(${BINARY_DIR}/package-metadata.cmake)
include(${SOURCE_DIR}/cmake/copyright.cmake)

set(failures "")
# Notes WHAT as a failure unless the variable named OK is true.
macro(check ok what)
    if(NOT ${ok})
        string(APPEND failures "  ${what}\n")
    endif()
endmacro()
function(same a b var)
    if("${a}" STREQUAL "${b}")
        set(${var} TRUE PARENT_SCOPE)
    else()
        set(${var} FALSE PARENT_SCOPE)
    endif()
endfunction()
function(read name var)
    if(NOT EXISTS ${SOURCE_DIR}/${name})
        message(FATAL_ERROR "${name} is missing")
    endif()
    file(READ ${SOURCE_DIR}/${name} text)
    set(${var} "${text}" PARENT_SCOPE)
endfunction()
# True if TEXT holds NEEDLE as it is (no regular expression).
function(holds text needle var)
    string(FIND "${text}" "${needle}" at)
    if(at EQUAL -1)
        set(${var} FALSE PARENT_SCOPE)
    else()
        set(${var} TRUE PARENT_SCOPE)
    endif()
endfunction()

# debian/control: the long description indented by one space, a blank line
# as " .".
read(debian/control control)
string(REPLACE "\n" "\n " indented "${PACKAGE_DESCRIPTION}")
string(REPLACE "\n \n" "\n .\n" indented "${indented}")
foreach(field IN ITEMS "Source: ${PACKAGE_NAME}" "Package: ${PACKAGE_NAME}" "Maintainer: ${PACKAGE_MAINTAINER}"
        "Section: ${PACKAGE_SECTION}" "Priority: ${PACKAGE_PRIORITY}")
    holds("${control}" "\n${field}\n" found)
    if(field MATCHES "^Source:")
        holds("${control}" "${field}\n" found)
        string(FIND "${control}" "${field}\n" at)
        if(NOT at EQUAL 0)
            set(found FALSE)
        endif()
    endif()
    check(found "debian/control lacks the line \"${field}\"")
endforeach()
holds("${control}" "\nDescription: ${PACKAGE_SUMMARY}\n ${indented}\n" found)
check(found "debian/control's Description is not the summary and description of cmake/packaging.cmake")

# debian/changelog: the one that packaging/changelog.in gives the .deb.
read(debian/changelog changelog)
file(READ ${BINARY_DIR}/debian/changelog configured_changelog)
same("${changelog}" "${configured_changelog}" found)
check(found
    "debian/changelog is not packaging/changelog.in for version ${PACKAGE_VERSION}")

# debian/copyright: the project's own paragraphs of packaging/copyright.
read(debian/copyright copyright)
base64_own_copyright(${SOURCE_DIR}/packaging/copyright own_copyright)
same("${copyright}" "${own_copyright}" found)
check(found
    "debian/copyright is not the project's own part of packaging/copyright")
string(REGEX MATCH "\nFiles: \\*\n([^\n]+\n)*" files "${own_copyright}")
string(REGEX MATCH "License: ([^\n]+)" license "${files}")
set(license "${CMAKE_MATCH_1}")

# base64-tools.spec's tags, its %description and its latest %changelog entry.
read(packaging/rpm/base64-tools.spec spec)
foreach(tag IN ITEMS "Name:${PACKAGE_NAME}" "Version:${PACKAGE_VERSION}" "Summary:${PACKAGE_SUMMARY}"
        "License:${license}")
    string(REGEX MATCH "^[A-Za-z]+:" name "${tag}")
    string(REGEX MATCH "\n${name}[ \t]*([^\n]*)\n" line "\n${spec}")
    string(LENGTH "${name}" skip)
    string(SUBSTRING "${tag}" ${skip} -1 value)
    same("${CMAKE_MATCH_1}" "${value}" found)
    check(found
        "base64-tools.spec's ${name} is \"${CMAKE_MATCH_1}\", not \"${value}\"")
endforeach()
holds("${spec}" "\n%description\n${PACKAGE_DESCRIPTION}\n\n" found)
check(found "base64-tools.spec's %description is not the description of cmake/packaging.cmake")
string(REGEX MATCH "\n%changelog\n\\*[^\n]*\n" entry "${spec}")
holds("${entry}" " ${PACKAGE_MAINTAINER} - ${PACKAGE_VERSION}-" found)
check(found "base64-tools.spec's latest %changelog entry is not ${PACKAGE_MAINTAINER}'s for ${PACKAGE_VERSION}")

if(failures)
    message(FATAL_ERROR "the distributions' packages differ from the project's:\n${failures}")
endif()
message(STATUS "debian/ and the RPM spec agree with the project's packages on version ${PACKAGE_VERSION}")
