# The packages a user installs, made by CPack from a Release build (scripts/package.sh):
# on Linux ledsign_<version>_amd64.deb, on Windows ledsign-<version>-win64.zip. The version is
# the project's.

set(CPACK_PACKAGE_NAME ledsign)
set(CPACK_PACKAGE_VENDOR "The LED Sign Editor developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor and downloader for serial LED message signs")
set(CPACK_STRIP_FILES ON)
set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})

if(WIN32)
    # One folder to unpack next to the sign: the programs, the README as text, a short
    # START.txt, the licence and the notices of what is compiled into the programs, all with
    # the line ends of Windows.
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME ledsign-${PROJECT_VERSION}-win64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(texts ${PROJECT_BINARY_DIR}/packaging)
    file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
    string(REPLACE "\n" "\r\n" readme "${readme}")
    file(WRITE ${texts}/README.txt "${readme}")
    configure_file(${packaging_dir}/START.txt ${texts}/START.txt @ONLY NEWLINE_STYLE CRLF)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/README.md ${packaging_dir}/NOTICES.txt)
    configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${texts}/LICENSE.txt @ONLY
        NEWLINE_STYLE CRLF)
    # The libraries compiled into the programs ask for their notices to go with them.
    file(READ ${packaging_dir}/NOTICES.txt notices)
    string(REPLACE "\n" "\r\n" notices "${notices}")
    file(WRITE ${texts}/NOTICES.txt "${notices}")
    install(FILES ${texts}/README.txt ${texts}/START.txt ${texts}/LICENSE.txt
        ${texts}/NOTICES.txt DESTINATION .)
else()
    # The package's documentation as Debian has it: the copyright file, the changelog
    # compressed without a time stamp, and the README.
    set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/ledsign)
    file(STRINGS ${packaging_dir}/changelog newest LIMIT_COUNT 1)
    if(NOT newest MATCHES "^ledsign \\(${PROJECT_VERSION}\\) ")
        message(FATAL_ERROR "packaging/changelog: its newest entry, '${newest}', is not the "
            "project's version ${PROJECT_VERSION}: add an entry for it")
    endif()
    set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
    configure_file(${packaging_dir}/changelog ${changelog} COPYONLY)
    add_custom_command(OUTPUT ${changelog}.gz
        COMMAND gzip -9 -n -k -f ${changelog}
        DEPENDS ${changelog}
        VERBATIM)
    add_custom_target(package_changelog ALL DEPENDS ${changelog}.gz)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${packaging_dir}/copyright ${changelog}.gz
        DESTINATION ${doc_dir})

    set(CPACK_GENERATOR DEB)
    # ledsign_<version>_amd64.deb, installing into /usr. Installed through DESTDIR, so what is
    # written at install time (the desktop entry's paths) names /usr, not the staging folder.
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_SET_DESTDIR ON)
    set(CPACK_INSTALL_PREFIX /usr)
    set(LEDSIGN_MAINTAINER "LED Sign Editor maintainers <maintainers@ledsign.example>"
        CACHE STRING "The Debian package's maintainer, name and address")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LEDSIGN_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The libraries the programs link are found by dpkg-shlibdeps; the editor's messages in
    # Chinese want a font that has their characters.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-zenhei | fonts-noto-cjk")
    # The extended description; its first line is the summary above.
    set(CPACK_PACKAGE_DESCRIPTION "LED Sign Editor is a desktop program for an LED message sign attached to a
serial port. Type up to four messages in the sign's own 60-character set,
set a speed and a luminance (1 to 9) for each, pick the port and download
them: every byte goes out at 9600 baud and must come back from the sign as
an echo before the next one is sent. Each message slot keeps a history of
downloaded messages, from which an earlier one can be called back.
.
The package also holds ledsign-send, which sends messages from scripts and
to many signs at once, ledsign-serve, which holds signs and changes them
from a web page and an HTTP API (with a systemd unit, not enabled), and
ledsign-sim, a sign simulator on a pseudo-terminal for trying the programs
without a sign.")
    # ledsign-serve as a system service: its unit and its configuration file (a conffile, kept
    # on upgrades, removed on purge). Only for the package: a copy installed into a prefix of
    # its own must not write into /lib and /etc.
    option(LEDSIGN_SYSTEM_FILES "Install the systemd unit and /etc/ledsign/serve.toml" OFF)
    if(LEDSIGN_SYSTEM_FILES)
        install(FILES ${packaging_dir}/ledsign-serve.service DESTINATION /lib/systemd/system)
        install(FILES ${packaging_dir}/serve.toml DESTINATION /etc/ledsign)
        file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/ledsign/serve.toml\n")
        set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
    endif()
    set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

include(CPack)
