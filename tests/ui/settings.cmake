zel_add_test(NAME ui_settings_window_tests LABEL ui
    SOURCES SettingsWindowTest.cpp
    LIBS zel_app zel_test_support_juce zel_test_quiet_x WINDOWS)

# The driver settings page against the real tolvar-zel host with its simulated device, alone and
# in the main window with its engine.
if(TARGET tolvar-zel)
    zel_add_test(NAME ui_settings_page_host_tests LABEL ui
        SOURCES SettingPanelWithHostTest.cpp
        LIBS zel_app zel_test_support_device zel_test_support_juce JUCE)
    set_target_properties(ui_settings_page_host_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
    add_dependencies(ui_settings_page_host_tests tolvar-zel ZelAudio)
endif()
