zel_add_test(NAME app_main_look_tests LABEL app
    SOURCES MainLookTest.cpp
    LIBS zel_app_core JUCE)
