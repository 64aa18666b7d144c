# Runs at install time, once the prefix is final (cmake --install --prefix may change it):
# writes the editor's desktop entry naming the installed editor and icon by absolute path.
# Set by the caller: LEDSIGN_DESKTOP_TEMPLATE, and LEDSIGN_BINDIR, LEDSIGN_APPLICATIONS_DIR and
# LEDSIGN_ICON_FILE, each relative to the prefix or absolute.

function(ledsign_installed_path relative result)
    if(IS_ABSOLUTE "${relative}")
        set(${result} "${relative}" PARENT_SCOPE)
    else()
        get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
        set(${result} "${prefix}/${relative}" PARENT_SCOPE)
    endif()
endfunction()

ledsign_installed_path("${LEDSIGN_BINDIR}/ledsign-editor" editor)
ledsign_installed_path("${LEDSIGN_ICON_FILE}" icon)
ledsign_installed_path("${LEDSIGN_APPLICATIONS_DIR}/ledsign-editor.desktop" entry)
if(editor MATCHES "[\r\n]" OR icon MATCHES "[\r\n]")
    message(FATAL_ERROR "A desktop entry cannot name a path with a line break: ${editor}")
endif()

# Exec is quoted, so a prefix with spaces works. Inside the quotes ", `, $ and \ take a
# backslash, and that backslash is itself escaped once more because the entry's string escapes
# are undone first; % is the entry's own field marker and is doubled.
set(exec "${editor}")
string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
string(REPLACE "\"" "\\\\\"" exec "${exec}")
string(REPLACE "`" "\\\\`" exec "${exec}")
string(REPLACE "$" "\\\\$" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(LEDSIGN_DESKTOP_EXEC "\"${exec}\"")
string(REPLACE "\\" "\\\\" LEDSIGN_DESKTOP_ICON "${icon}")

set(destination "$ENV{DESTDIR}${entry}")
message(STATUS "Installing: ${destination}")
configure_file("${LEDSIGN_DESKTOP_TEMPLATE}" "${destination}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destination}")
