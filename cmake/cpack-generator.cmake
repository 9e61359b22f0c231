# Read by CPack before each generator runs.

# The packages' time stamps are those of the last commit (unless
# SOURCE_DATE_EPOCH is set already), so that two builds of one commit give
# the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git -C "${CPACK_BASE64_SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
    if(failed OR NOT epoch MATCHES "^[0-9]+$")
        message(WARNING "no commit time from git in ${CPACK_BASE64_SOURCE_DIR}: the packages "
                        "get the current time; set SOURCE_DATE_EPOCH to make them reproducible")
        string(TIMESTAMP epoch "%s" UTC)
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()

# The .deb installs the `debian` component (its changelog and lintian
# overrides) besides everything else.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_BASE64_DEB_PROJECTS}")
endif()
