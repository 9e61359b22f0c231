# Read by CPack before each generator runs: the .deb installs the `debian`
# component (its changelog and lintian overrides) besides everything else.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_BASE64_DEB_PROJECTS}")
endif()
