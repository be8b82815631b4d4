zel_add_test(NAME app_language_tests LABEL app
    SOURCES LanguageTablesTest.cpp
    LIBS zel_app_core JUCE)
target_compile_definitions(app_language_tests PRIVATE
    ZEL_SHIPPED_LANG_FILE="${PROJECT_SOURCE_DIR}/resources/setting/lang.xml")
