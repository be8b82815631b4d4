# The effect editor's plug-in list: scanning a private folder of real plug-ins (our own VST3
# bundles, LV2 bundles from Debian's lv2-examples and x42-plugins) in scanner processes, VST3
# modules of our own that crash or hang where a plug-in can, the wire format, the list file,
# stopping, and importing.
add_library(zel_test_slow_library MODULE pluginlist/SlowLoadingLibrary.cpp)
zel_warnings(zel_test_slow_library)

# One module per fault, all in one folder, named after the fault.
set(zel_faulty_vst3_dir ${CMAKE_CURRENT_BINARY_DIR}/faulty-vst3)
set(zel_faulty_vst3_targets)
foreach(fault abort-on-load:1 abort-in-descriptor:2 hang-in-descriptor:3 abort-in-instantiate:4 hang-in-instantiate:5)
    string(REPLACE ":" ";" pair ${fault})
    list(GET pair 0 name)
    list(GET pair 1 number)
    set(target zel_test_vst3_${number})
    add_library(${target} MODULE pluginlist/FaultyVst3Module.c)
    target_compile_definitions(${target} PRIVATE ZEL_FAULT=${number})
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
        LIBRARY_OUTPUT_DIRECTORY ${zel_faulty_vst3_dir} C_VISIBILITY_PRESET hidden)
    list(APPEND zel_faulty_vst3_targets ${target})
endforeach()

zel_add_test(NAME engine_pluginlist_tests LABEL engine JUCE
    SOURCES
        pluginlist/Lv2BundleUrisTest.cpp
        pluginlist/MyPluginListTest.cpp
        pluginlist/OutOfProcessScanTest.cpp
        pluginlist/PluginListFileTest.cpp
        pluginlist/ScanWireTest.cpp
    LIBS zel_engine_pluginlist zel_engine_graph zel_app_core zel_test_support_juce)
target_compile_definitions(engine_pluginlist_tests PRIVATE
    ZEL_TEST_BUILT_COMPS="${ZEL_BIN_DIR}/comps"
    ZEL_TEST_SLOW_LIBRARY="$<TARGET_FILE:zel_test_slow_library>"
    ZEL_TEST_FAULTY_VST3_DIR="${zel_faulty_vst3_dir}"
    ZEL_TEST_PLUGIN_SCANNER="$<TARGET_FILE:zel-plugin-scan>"
    ZEL_TEST_LANG_FILE="${PROJECT_SOURCE_DIR}/resources/setting/lang.xml"
    ZEL_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
add_dependencies(engine_pluginlist_tests zel_component_plugins zel_test_slow_library zel-plugin-scan
    ${zel_faulty_vst3_targets})
