zel_add_test(NAME app_settings_tests LABEL app
    SOURCES SettingsStoreTest.cpp
    LIBS zel_app_core JUCE)
