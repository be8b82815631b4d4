zel_add_test(NAME ui_main_component_tests LABEL ui
    SOURCES MainComponentTest.cpp
    LIBS zel_app zel_test_support_juce JUCE)
zel_add_test(NAME ui_panels_tests LABEL ui
    SOURCES PanelsTest.cpp
    LIBS zel_ui zel_test_support_juce zel_test_quiet_x JUCE)
target_compile_definitions(ui_main_component_tests PRIVATE
    ZEL_SHIPPED_LANG_FILE="${PROJECT_SOURCE_DIR}/resources/setting/lang.xml")
# The pages' notes of a product plug-in that did not load, with the shipped texts and the built
# plug-ins.
target_compile_definitions(ui_panels_tests PRIVATE
    ZEL_SHIPPED_LANG_FILE="${PROJECT_SOURCE_DIR}/resources/setting/lang.xml"
    ZEL_TEST_BUILT_COMPS="${ZEL_BIN_DIR}/comps")

# Lives beside the program, so that the page loads the program's own pictures.
zel_add_test(NAME ui_v71_page_tests LABEL ui
    SOURCES V71PanelTest.cpp
    LIBS zel_app zel_test_support zel_test_support_juce JUCE)
add_dependencies(ui_v71_page_tests ZelAudio)
set_target_properties(ui_v71_page_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})

zel_add_test(NAME ui_mic_page_tests LABEL ui
    SOURCES MicPanelTest.cpp
    LIBS zel_ui zel_test_support_juce JUCE)
target_compile_definitions(ui_mic_page_tests PRIVATE
    ZEL_SHIPPED_LANG_FILE="${PROJECT_SOURCE_DIR}/resources/setting/lang.xml")

zel_add_test(NAME ui_effect_list_tests LABEL ui
    SOURCES EffectListTest.cpp
    LIBS zel_ui zel_test_support_juce zel_test_quiet_x WINDOWS)
