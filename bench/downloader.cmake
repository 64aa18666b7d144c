# Times the download and the idle byte against the sign simulator with its 9600-baud wire on:
# a plain timing tool, since one download takes seconds.
# Run: downloader_bench [--runs N] [--ticks N]
if(TARGET ledsign-sim AND TARGET test_support)
    add_executable(downloader_bench ${CMAKE_CURRENT_LIST_DIR}/downloader_bench.cpp)
    target_link_libraries(downloader_bench PRIVATE ledsign::link test_support project_options)
    target_compile_definitions(downloader_bench PRIVATE
        LEDSIGN_SIM_PATH="$<TARGET_FILE:ledsign-sim>")
    add_dependencies(downloader_bench ledsign-sim)
endif()
