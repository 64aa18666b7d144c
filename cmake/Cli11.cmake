# CLI11 (Debian's libcli11-dev) parses the programs' command lines. It is header-only, so the
# Windows build takes the same headers. Only they are put on the include path, from a folder
# of their own: the host's /usr/include must never come before MinGW's headers.
find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(cli11_folder ${PROJECT_BINARY_DIR}/cli11)
file(MAKE_DIRECTORY ${cli11_folder})
file(CREATE_LINK ${CLI11_INCLUDE_DIR}/CLI ${cli11_folder}/CLI SYMBOLIC)
add_library(ledsign_cli11 INTERFACE)
add_library(ledsign::cli11 ALIAS ledsign_cli11)
target_include_directories(ledsign_cli11 SYSTEM INTERFACE ${cli11_folder})
