zel_add_test(NAME app_supervision_tests LABEL app
    SOURCES DeviceSupervisorTest.cpp
    LIBS zel_app_core zel_test_support_juce JUCE)
zel_add_test(NAME app_quit_signal_tests LABEL app
    SOURCES QuitSignalsTest.cpp
    LIBS zel_app_core)
