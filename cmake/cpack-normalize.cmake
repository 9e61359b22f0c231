# Run by CPack after each generator: re-packs what it made so that one commit
# always gives the same bytes (see normalize-package.sh).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND sh ${CPACK_BASE64_SOURCE_DIR}/cmake/normalize-package.sh ${package}
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "normalize-package.sh ${package} failed")
    endif()
endforeach()
