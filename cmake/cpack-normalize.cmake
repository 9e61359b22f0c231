# Run by CPack after each generator: re-packs what it made so that one commit
# always gives the same bytes (see normalize-package.sh).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND sh ${CPACK_BASE64_SOURCE_DIR}/cmake/normalize-package.sh ${package}
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "normalize-package.sh ${package} failed")
    endif()
endforeach()

# The Windows installer holds the same files as the .zip, taken from it once
# it is normalized.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "-windows-x86_64\\.zip$")
        # Straight into the output directory: CPack copies only its own packages there.
        execute_process(COMMAND sh ${CPACK_BASE64_SOURCE_DIR}/cmake/build-msi.sh ${package}
                                ${CPACK_BASE64_SOURCE_DIR} ${CPACK_PACKAGE_DIRECTORY}
            RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "build-msi.sh ${package} failed")
        endif()
    endif()
endforeach()
