# The effect editor's plug-in list: scanning a private folder of real plug-ins (our own VST3
# bundles, LV2 bundles from Debian's lv2-examples and x42-plugins), the list file, the crash
# guard, stopping, and importing.
add_library(zel_test_slow_library MODULE pluginlist/SlowLoadingLibrary.cpp)
zel_warnings(zel_test_slow_library)

zel_add_test(NAME engine_pluginlist_tests LABEL engine JUCE
    SOURCES
        pluginlist/Lv2BundleUrisTest.cpp
        pluginlist/MyPluginListTest.cpp
    LIBS zel_engine_pluginlist zel_app_core zel_test_support_juce)
target_compile_definitions(engine_pluginlist_tests PRIVATE
    ZEL_TEST_BUILT_COMPS="${ZEL_BIN_DIR}/comps"
    ZEL_TEST_SLOW_LIBRARY="$<TARGET_FILE:zel_test_slow_library>"
    ZEL_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
add_dependencies(engine_pluginlist_tests zel_component_plugins zel_test_slow_library)
