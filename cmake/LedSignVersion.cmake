# The one version number, set by project(... VERSION ...), reaches every program through the
# generated header ledsign_version.h (LEDSIGN_VERSION "1.2.3", LEDSIGN_VERSION_MAJOR, _MINOR,
# _PATCH): a target that links ledsign::version can include it, its sources and its Windows
# resource files alike.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
    ${PROJECT_BINARY_DIR}/generated/ledsign_version.h @ONLY)
add_library(ledsign_version INTERFACE)
add_library(ledsign::version ALIAS ledsign_version)
target_include_directories(ledsign_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

# ledsign_add_version_resource(TARGET DESCRIPTION)
# Gives a Windows executable its version resource (what Properties, Details shows): the
# version from ledsign_version.h, DESCRIPTION as its file description. Does nothing elsewhere.
# An executable with a resource file of its own (the editor's, with its manifest) keeps its
# version there instead, written with the macros of ledsign_version.h: with a second resource
# file the editor no longer showed its window.
function(ledsign_add_version_resource target description)
    if(NOT WIN32)
        return()
    endif()
    set(LEDSIGN_RC_NAME ${target})
    set(LEDSIGN_RC_DESCRIPTION ${description})
    set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${resource} @ONLY)
    target_sources(${target} PRIVATE ${resource})
    target_link_libraries(${target} PRIVATE ledsign::version)
endfunction()
