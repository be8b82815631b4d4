# The graph's plug-in windows of every kind, opened for real processors (built-in nodes, our
# equaliser VST3, the LV2 example amplifier) on the test run's X display.
zel_add_test(NAME ui_plugin_windows_tests LABEL ui
    SOURCES PluginWindowsTest.cpp
    LIBS zel_plugin_windows zel_app_core zel_test_support_juce zel_test_quiet_x WINDOWS)
add_dependencies(ui_plugin_windows_tests zel_component_plugins)
target_compile_definitions(ui_plugin_windows_tests PRIVATE ZEL_BIN_DIR="${ZEL_BIN_DIR}"
    ZEL_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
