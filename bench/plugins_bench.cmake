# plugins_bench: cost of each product plug-in, loaded from comps through the VST3 hosting, per
# 10 ms block at 48 kHz as a fraction of real time; the last line is the worst of them.
add_executable(plugins_bench ${CMAKE_CURRENT_LIST_DIR}/plugins/PluginsBench.cpp)
zel_warnings(plugins_bench)
target_link_libraries(plugins_bench PRIVATE zel_engine)
set_target_properties(plugins_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
