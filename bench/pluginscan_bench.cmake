# pluginscan_bench: the Debian LV2 collections (lv2-examples, x42-plugins, lsp-plugins-lv2) in
# a "vst" folder, scanned in process as the list used to and by scanner processes (one, two and
# three at once), side by side.
add_executable(pluginscan_bench ${CMAKE_CURRENT_LIST_DIR}/pluginscan/PluginScanBench.cpp)
zel_warnings(pluginscan_bench)
target_link_libraries(pluginscan_bench PRIVATE zel_engine_pluginlist)
set_target_properties(pluginscan_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
