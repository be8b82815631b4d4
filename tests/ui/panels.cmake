zel_add_test(NAME ui_main_component_tests LABEL ui
    SOURCES MainComponentTest.cpp
    LIBS zel_app zel_test_support_juce JUCE)
