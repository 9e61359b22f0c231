# `cmake --install` puts both programs in bin/, the documentation in
# share/doc/base64-tools/ (doc/ on Windows) and, on Linux, the manual pages in
# share/man/man1/. CPack packs that tree: a .tar.gz and a .deb on Linux, a
# .zip on Windows. Nothing goes to the root of the prefix.
include(GNUInstallDirs)
set(BASE64_PACKAGE_MAINTAINER
    "Seed c3814090 maintainers <maintainers@users.noreply.c-seed-c3814090.example>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")

# Directories made by the install get these modes whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS encrypt decrypt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian's names for the licence files have no extension; Windows opens a
# .txt file. The copyright file gives the licences of everything linked into
# the programs, LICENSE the project's own.
if(WIN32)
    set(base64_docdir doc)
    set(text_suffix .txt)
else()
    set(base64_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
    set(text_suffix "")
endif()
# The platforms' README pages, made from the one README.md
# (cmake/readme-page.sh): the Windows page shows cmd and PowerShell where the
# Linux one shows a shell. Both are made, and translated, in every build, so
# that a build on either platform fails when a translation falls behind.
find_program(BASE64_PO4A po4a)
find_program(BASE64_PERL perl)
if(NOT BASE64_PO4A OR NOT BASE64_PERL)
    message(FATAL_ERROR "the Chinese manual page and README are made with po4a and perl "
                        "(Debian package po4a; scripts/install-deps.sh)")
endif()
foreach(platform IN ITEMS linux windows)
    set(page ${PROJECT_BINARY_DIR}/readme/${platform}/README.md)
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/readme/${platform}
        COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/readme-page.sh ${platform} ${PROJECT_SOURCE_DIR}/README.md ${page}
        DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/readme-page.sh
        VERBATIM)
    list(APPEND base64_readme_pages ${page})
endforeach()
# The Chinese documents, by po4a from the English ones and po/*.zh_CN.po
# (po/po4a.cfg), complete or not at all: the build fails.
set(base64_translations ${PROJECT_BINARY_DIR}/man/zh_CN/encrypt.1.in
    ${PROJECT_BINARY_DIR}/readme/linux/README.zh_CN.md ${PROJECT_BINARY_DIR}/readme/windows/README.zh_CN.md)
add_custom_command(OUTPUT ${base64_translations}
    COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/translate.sh ${BASE64_PO4A} ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
            ${base64_translations}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/translate.sh ${PROJECT_SOURCE_DIR}/po/po4a.cfg
            ${PROJECT_SOURCE_DIR}/po/man.zh_CN.po ${PROJECT_SOURCE_DIR}/po/readme.zh_CN.po
            ${PROJECT_SOURCE_DIR}/man/encrypt.1.in ${base64_readme_pages}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    VERBATIM)
if(WIN32)
    # Windows programs read CR LF; Notepad takes UTF-8 for UTF-8 by its
    # byte-order mark. The Chinese page is a .txt, which Windows opens in
    # Notepad, named with the language tag as Windows names its own.
    set(base64_readme ${PROJECT_BINARY_DIR}/readme/windows/doc/README.md)
    set(base64_readme_zh ${PROJECT_BINARY_DIR}/readme/windows/doc/README.zh-CN.txt)
    add_custom_command(OUTPUT ${base64_readme} ${base64_readme_zh}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/readme/windows/doc
        COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/windows-text.sh ${PROJECT_BINARY_DIR}/readme/windows/README.md
                ${base64_readme}
        COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/windows-text.sh --bom
                ${PROJECT_BINARY_DIR}/readme/windows/README.zh_CN.md ${base64_readme_zh}
        DEPENDS ${PROJECT_SOURCE_DIR}/cmake/windows-text.sh ${PROJECT_BINARY_DIR}/readme/windows/README.md
                ${PROJECT_BINARY_DIR}/readme/windows/README.zh_CN.md
        VERBATIM)
    install(FILES ${base64_readme} ${base64_readme_zh} DESTINATION ${base64_docdir})
else()
    set(base64_readme ${PROJECT_BINARY_DIR}/readme/linux/README.md)
    set(base64_readme_zh ${PROJECT_BINARY_DIR}/readme/linux/README.zh_CN.md)
    install(FILES ${base64_readme} DESTINATION ${base64_docdir})
    # The language tag as README translations are commonly named.
    install(FILES ${base64_readme_zh} DESTINATION ${base64_docdir} RENAME README.zh-CN.md)
endif()
add_custom_target(base64_readme ALL DEPENDS ${base64_readme} ${base64_readme_zh} ${base64_translations})
include(${PROJECT_SOURCE_DIR}/cmake/copyright.cmake)
if(WIN32 OR BASE64_STATIC_TOOLS)
    set(base64_copyright ${PROJECT_SOURCE_DIR}/packaging/copyright)
else()
    # Linked against the system's libraries: only this project's own terms.
    base64_own_copyright(${PROJECT_SOURCE_DIR}/packaging/copyright own_copyright)
    set(base64_copyright ${PROJECT_BINARY_DIR}/copyright)
    file(CONFIGURE OUTPUT ${base64_copyright} CONTENT "${own_copyright}")
endif()
install(FILES ${base64_copyright} DESTINATION ${base64_docdir}
    RENAME copyright${text_suffix})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${base64_docdir}
    RENAME LICENSE${text_suffix})

# Compresses SOURCE into DESTINATION at build time, as Debian ships manual
# pages and changelogs: gzip -9, without a name or time stamp in the header.
function(base64_gzip source destination)
    add_custom_command(OUTPUT ${destination}
        COMMAND gzip -9 -n -c ${source} > ${destination}
        DEPENDS ${source}
        VERBATIM)
endfunction()

if(NOT WIN32)
    # One page covers both programs; decrypt's page is a link to it.
    set(man_dir ${PROJECT_BINARY_DIR}/man)
    # roff prints a plain - as a hyphen, not the minus that --version writes.
    string(REPLACE "-" "\\-" base64_man_package "${PROJECT_NAME}")
    configure_file(${PROJECT_SOURCE_DIR}/man/encrypt.1.in ${man_dir}/encrypt.1 @ONLY)
    base64_gzip(${man_dir}/encrypt.1 ${man_dir}/encrypt.1.gz)
    file(CREATE_LINK encrypt.1.gz ${man_dir}/decrypt.1.gz SYMBOLIC)
    # The Chinese page, where man looks in a Chinese locale: po4a's
    # translation of man/encrypt.1.in, configured as the English page is and
    # laid out for groff (cmake/chinese-page.pl).
    set(man_zh_dir ${man_dir}/zh_CN)
    add_custom_command(OUTPUT ${man_zh_dir}/encrypt.1
        COMMAND ${CMAKE_COMMAND} -DINPUT=${man_zh_dir}/encrypt.1.in -DOUTPUT=${man_zh_dir}/encrypt.1.configured
                -DPROJECT_NAME=${PROJECT_NAME} -DPROJECT_VERSION=${PROJECT_VERSION}
                -Dbase64_man_package=${base64_man_package} -P ${PROJECT_SOURCE_DIR}/cmake/configure-page.cmake
        COMMAND ${BASE64_PERL} ${PROJECT_SOURCE_DIR}/cmake/chinese-page.pl
                < ${man_zh_dir}/encrypt.1.configured > ${man_zh_dir}/encrypt.1
        DEPENDS ${man_zh_dir}/encrypt.1.in ${PROJECT_SOURCE_DIR}/cmake/configure-page.cmake
                ${PROJECT_SOURCE_DIR}/cmake/chinese-page.pl
        VERBATIM)
    base64_gzip(${man_zh_dir}/encrypt.1 ${man_zh_dir}/encrypt.1.gz)
    file(MAKE_DIRECTORY ${man_zh_dir})
    file(CREATE_LINK encrypt.1.gz ${man_zh_dir}/decrypt.1.gz SYMBOLIC)

    # Only the .deb has a Debian changelog and lintian's overrides.
    configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog
        @ONLY)
    base64_gzip(${PROJECT_BINARY_DIR}/debian/changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)

    add_custom_target(base64_docs ALL DEPENDS ${man_dir}/encrypt.1.gz ${man_zh_dir}/encrypt.1.gz
        ${PROJECT_BINARY_DIR}/debian/changelog.gz)
    # The distributions' builds name this target for everything but the programs.
    add_dependencies(base64_docs base64_readme)

    install(FILES ${man_dir}/encrypt.1.gz ${man_dir}/decrypt.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${man_zh_dir}/encrypt.1.gz ${man_zh_dir}/decrypt.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/zh_CN/man1)
    install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${base64_docdir} COMPONENT debian EXCLUDE_FROM_ALL)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${PROJECT_NAME}
        COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR ${PROJECT_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "base64 encoding or decoding of the first word of text.txt")
set(CPACK_STRIP_FILES ON)
if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME windows-x86_64)
    # Only the default component: a build with tests also installs their
    # helper (component e2e) for the end-to-end suite.
    set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
else()
    set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
    # Debian's name for the target: a cross toolchain file gives it, and a
    # native build asks dpkg. Without one there is no .deb, only the .tar.gz.
    if(BASE64_DEBIAN_ARCHITECTURE)
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${BASE64_DEBIAN_ARCHITECTURE})
    elseif(NOT CMAKE_CROSSCOMPILING)
        execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
        set(CPACK_GENERATOR TGZ DEB)
    else()
        set(CPACK_GENERATOR TGZ)
        message(WARNING "no Debian architecture for ${CMAKE_SYSTEM_PROCESSOR} (a cross toolchain file sets "
                        "BASE64_DEBIAN_ARCHITECTURE; a native build asks dpkg): no .deb, only the .tar.gz")
    endif()
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BASE64_PACKAGE_MAINTAINER})
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The programs are linked statically: no shared-library dependencies.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    # CPack puts the summary above this as the synopsis line.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "encrypt replaces the first word of the file text.txt in the current
directory by its base64 encoding; decrypt replaces it by its base64
decoding and shows the decoded text. The rest of the file is dropped.
Words in code page 936 (GBK) stay whole. Messages are Chinese, in GBK
in a GB18030, GBK or GB2312 locale and in UTF-8 in every other. The file
is replaced through a temporary file, so a failed run leaves it unchanged.")
    # The .deb also installs the component that only it ships.
    set(CPACK_BASE64_DEB_PROJECTS
        "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/;${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
endif()
# The source archive (`cpack --config CPackSourceConfig.cmake`), which the
# distributions' builds start from: the tree without version control, build
# trees or what a Debian build leaves in debian/.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES
    "/\\\\.git/" "/\\\\.git$" "/build/" "/obj-[^/]*/"
    "/debian/\\\\.debhelper/" "/debian/${PROJECT_NAME}/" "/debian/tmp/" "/debian/files$"
    "/debian/[^/]*\\\\.substvars$" "/debian/[^/]*debhelper[^/]*$")

# What the Debian and RPM packages of the distributions' builds must repeat
# (debian/, packaging/rpm/): a test compares them with these.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package-metadata.cmake CONTENT [==[
set(PACKAGE_NAME [=[@PROJECT_NAME@]=])
set(PACKAGE_VERSION [=[@PROJECT_VERSION@]=])
set(PACKAGE_SUMMARY [=[@CPACK_PACKAGE_DESCRIPTION_SUMMARY@]=])
set(PACKAGE_DESCRIPTION [=[@CPACK_DEBIAN_PACKAGE_DESCRIPTION@]=])
set(PACKAGE_MAINTAINER [=[@BASE64_PACKAGE_MAINTAINER@]=])
set(PACKAGE_SECTION [=[@CPACK_DEBIAN_PACKAGE_SECTION@]=])
set(PACKAGE_PRIORITY [=[@CPACK_DEBIAN_PACKAGE_PRIORITY@]=])
]==] @ONLY)

set(CPACK_BASE64_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-generator.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-normalize.cmake)
include(CPack)
