zel_add_test(NAME ui_settings_window_tests LABEL ui
    SOURCES SettingsWindowTest.cpp
    LIBS zel_app zel_test_support_juce zel_test_quiet_x JUCE)

# The driver settings page against the real tolvar-zel host with its simulated device.
if(TARGET tolvar-zel)
    zel_add_test(NAME ui_settings_page_host_tests LABEL ui
        SOURCES SettingPanelWithHostTest.cpp
        LIBS zel_ui zel_device_link zel_test_support zel_test_support_juce JUCE)
    add_dependencies(ui_settings_page_host_tests tolvar-zel)
endif()
