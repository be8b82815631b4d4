# graph_bench: the effect graph player's callback per buffer (48 kHz, buffer 128) for 8 nodes,
# built-in processors and the product VST3s, with allocations per block. The last line is the cost.
if(TARGET zel_engine_graph)
    add_executable(graph_bench ${CMAKE_CURRENT_LIST_DIR}/graph/GraphBench.cpp)
    zel_warnings(graph_bench)
    target_include_directories(graph_bench PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(graph_bench PRIVATE zel_engine_graph zel_test_support_juce zel_alloc_watch_malloc)
    set_target_properties(graph_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
    add_dependencies(graph_bench zel_component_plugins)
endif()
