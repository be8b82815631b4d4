# The equaliser's model and page with the real equaliser plug-in; beside the program for its
# pictures, its preset file and the plug-in in "comps".
zel_add_test(NAME ui_equaliser_tests LABEL ui
    SOURCES EqualiserModelTest.cpp EqPanelTest.cpp
    LIBS zel_app zel_test_support zel_test_support_juce JUCE)
add_dependencies(ui_equaliser_tests ZelAudio)
set_target_properties(ui_equaliser_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
