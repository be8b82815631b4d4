# Starts the real program on the test run's X display.
zel_add_test(NAME ui_main_window_gui_tests LABEL ui
    SOURCES MainWindowGuiTest.cpp
    LIBS zel_test_support zel_test_session_bus)
add_dependencies(ui_main_window_gui_tests ZelAudio)
target_compile_definitions(ui_main_window_gui_tests PRIVATE
    ZEL_PROGRAM="$<TARGET_FILE:ZelAudio>"
    ZEL_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")

# Lives beside the program, so that it draws with the program's pictures and texts.
zel_add_test(NAME ui_page_screenshot_tests LABEL ui
    SOURCES PageScreenshotsTest.cpp
    LIBS zel_app zel_test_support_juce zel_test_quiet_x JUCE)
add_dependencies(ui_page_screenshot_tests ZelAudio)
set_target_properties(ui_page_screenshot_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
target_compile_definitions(ui_page_screenshot_tests PRIVATE ZEL_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")

# The main window's top panel against the real tolvar-zel host, beside the program for its
# pictures and texts.
if(TARGET tolvar-zel)
    zel_add_test(NAME ui_top_panel_host_tests LABEL ui
        SOURCES TopPanelWithHostTest.cpp
        LIBS zel_app zel_test_support zel_test_support_juce zel_test_quiet_x JUCE)
    set_target_properties(ui_top_panel_host_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
    target_compile_definitions(ui_top_panel_host_tests PRIVATE ZEL_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
    add_dependencies(ui_top_panel_host_tests tolvar-zel ZelAudio)
endif()
