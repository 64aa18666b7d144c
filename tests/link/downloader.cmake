# The Download command and the idle byte: against a scripted fake line, and over a real
# pseudo-terminal against the sign simulator.
add_project_test(downloader_tests
    SOURCES downloader_tests.cpp downloader_fakes.h downloader_frames.h
    LIBS ledsign::link)

if(TARGET ledsign-sim AND TARGET test_support)
    add_project_test(downloader_sim_tests SOURCES downloader_sim_tests.cpp downloader_frames.h
        LIBS ledsign::link test_support)
    target_compile_definitions(downloader_sim_tests PRIVATE
        LEDSIGN_SIM_PATH="$<TARGET_FILE:ledsign-sim>")
    add_dependencies(downloader_sim_tests ledsign-sim)
endif()
