zel_add_test(NAME ui_settings_window_tests LABEL ui
    SOURCES SettingsWindowTest.cpp
    LIBS zel_ui zel_test_support_juce zel_test_quiet_x JUCE)
