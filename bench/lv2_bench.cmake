# lv2_bench: each of our LV2 builds per second of stereo audio beside the system's LSP and x42
# equalisers and bare speexdsp, through a small lilv host; the last line is the ratios.
add_executable(lv2_bench ${CMAKE_CURRENT_LIST_DIR}/lv2/Lv2Bench.cpp)
zel_warnings(lv2_bench)
target_link_libraries(lv2_bench PRIVATE zel_test_support_lv2 zel_plugin_dsp)
target_compile_definitions(lv2_bench PRIVATE ZEL_BENCH_BUILT_LV2="${CMAKE_BINARY_DIR}/lv2")
set_target_properties(lv2_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
add_dependencies(lv2_bench zel_lv2_plugins)
