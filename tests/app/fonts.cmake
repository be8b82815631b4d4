zel_add_test(NAME app_font_tests LABEL app
    SOURCES SystemFontsTest.cpp
    LIBS zel_app_core JUCE)
