# The effects page with the real engine and host; beside the program for its pictures and plug-ins.
zel_add_test(NAME ui_effects_page_tests LABEL ui
    SOURCES VstPanelTest.cpp
    LIBS zel_app zel_test_support zel_test_support_juce zel_test_quiet_x WINDOWS)
add_dependencies(ui_effects_page_tests ZelAudio)
set_target_properties(ui_effects_page_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
target_compile_definitions(ui_effects_page_tests PRIVATE ZEL_BIN_DIR="${ZEL_BIN_DIR}")
