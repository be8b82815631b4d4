zel_add_test(NAME app_instance_guard_tests LABEL app
    SOURCES UnixSocketInstanceGuardTest.cpp
    LIBS zel_app_core zel_test_support_juce JUCE)
