# The effect graph editor and its host: preset messages, saving, drops, the node editor driven by
# the mouse, the host's relay, menus and commands, and the graph played by the engine on the real
# host. Beside the program, as the effects page it is part of.
zel_add_test(NAME ui_grapheditor_tests LABEL ui
    SOURCES
        grapheditor/GraphDocumentTest.cpp
        grapheditor/GraphEditorPanelTest.cpp
        grapheditor/MainHostWindowTest.cpp
    LIBS zel_app zel_test_support zel_test_support_device zel_test_support_juce zel_test_quiet_x WINDOWS)
add_dependencies(ui_grapheditor_tests ZelAudio)
set_target_properties(ui_grapheditor_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
target_compile_definitions(ui_grapheditor_tests PRIVATE ZEL_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
