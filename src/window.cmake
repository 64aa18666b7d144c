# The window and its thin Qt adapters; the application's helpers; the editor executable.
add_library(editor_window STATIC
    main.cpp main.h main.ui
    sign_editor.cpp sign_editor.h
    history_list_model.cpp history_list_model.h
    message_seam.cpp message_seam.h)
target_include_directories(editor_window PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(editor_window
    PUBLIC Qt6::Widgets ledsign::signtext ledsign::link ledsign::history
    PRIVATE project_options)

add_library(editor_app STATIC
    app/editor_application.cpp app/editor_application.h
    app/signal_closer.cpp app/signal_closer.h)
target_include_directories(editor_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/app)
target_link_libraries(editor_app PUBLIC editor_window Qt6::Widgets PRIVATE project_options)

add_executable(ledsign-editor app/main_app.cpp)
target_link_libraries(ledsign-editor PRIVATE editor_app editor_window project_options)
set_target_properties(ledsign-editor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LEDSIGN_BIN_DIR})
