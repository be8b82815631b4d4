zel_add_test(NAME app_start_options_tests LABEL app
    SOURCES StartOptionsTest.cpp
    LIBS zel_app_core)
