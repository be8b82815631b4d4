# Starts the real program on the test run's X display.
zel_add_test(NAME ui_main_window_gui_tests LABEL ui
    SOURCES MainWindowGuiTest.cpp
    LIBS zel_test_support)
add_dependencies(ui_main_window_gui_tests ZelAudio)
target_compile_definitions(ui_main_window_gui_tests PRIVATE
    ZEL_PROGRAM="$<TARGET_FILE:ZelAudio>"
    ZEL_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
