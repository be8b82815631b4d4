zel_add_test(NAME ui_main_component_tests LABEL ui
    SOURCES MainComponentTest.cpp
    LIBS zel_app zel_test_support_juce JUCE)
zel_add_test(NAME ui_panels_tests LABEL ui
    SOURCES PanelsTest.cpp
    LIBS zel_ui zel_test_support_juce zel_test_quiet_x JUCE)
target_compile_definitions(ui_main_component_tests PRIVATE
    ZEL_SHIPPED_LANG_FILE="${PROJECT_SOURCE_DIR}/resources/setting/lang.xml")
