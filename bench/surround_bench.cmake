# surround_bench: real-time factor, per-block times and transform share of the surround node.
add_executable(surround_bench ${CMAKE_CURRENT_LIST_DIR}/surround/SurroundBench.cpp)
zel_warnings(surround_bench)
target_link_libraries(surround_bench PRIVATE zel_surround zel_alloc_watch)
set_target_properties(surround_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
