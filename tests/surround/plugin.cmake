zel_add_test(NAME surround_plugin_tests LABEL surround JUCE
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/SurroundPluginTest.cpp
    LIBS zel_surround zel_alloc_watch)
