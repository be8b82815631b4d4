# Starts the real program on the test run's X display.
zel_add_test(NAME ui_main_window_gui_tests LABEL ui
    SOURCES MainWindowGuiTest.cpp
    LIBS Threads::Threads)
add_dependencies(ui_main_window_gui_tests ZelAudio tolvar-zel)
target_compile_definitions(ui_main_window_gui_tests PRIVATE
    ZEL_PROGRAM="$<TARGET_FILE:ZelAudio>"
    ZEL_HOST_PROGRAM="$<TARGET_FILE:tolvar-zel>"
    ZEL_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
