if(benchmark_FOUND)
    add_executable(history_bench ${CMAKE_CURRENT_LIST_DIR}/history_bench.cpp)
    target_link_libraries(history_bench PRIVATE ledsign::history benchmark::benchmark project_options)
endif()
