# The product plug-ins as the program loads them, the plug-in slots, the built-in processors
# and the "Internal" format, and a third-party LV2 plug-in through the same hosting.
zel_add_test(NAME engine_plugins_tests LABEL engine JUCE
    SOURCES
        plugins/ComponentPluginsTest.cpp
        plugins/ProductPluginsTest.cpp
        plugins/PluginSlotTest.cpp
        plugins/ThirdPartyPluginTest.cpp
        plugins/BackgroundPluginFormatTest.cpp
        internal/InternalPluginFormatTest.cpp
        internal/BuiltInProcessorsTest.cpp
    LIBS zel_engine zel_alloc_watch)
target_compile_definitions(engine_plugins_tests PRIVATE ZEL_TEST_BUILT_COMPS="${ZEL_BIN_DIR}/comps")
add_dependencies(engine_plugins_tests zel_component_plugins)

# The plug-ins' processors without a host, built against the plug-ins' own JUCE build.
zel_add_test(NAME engine_plugin_processor_tests LABEL engine
    SOURCES
        plugins/ProductProcessorsTest.cpp
        ${PROJECT_SOURCE_DIR}/plugins/equaliser/EqualiserProcessor.cpp
        ${PROJECT_SOURCE_DIR}/plugins/equaliser/EqualiserEditor.cpp
        ${PROJECT_SOURCE_DIR}/plugins/noise_reducer/NoiseReducerProcessor.cpp
        ${PROJECT_SOURCE_DIR}/plugins/common/NormalisedParameter.cpp
        ${PROJECT_SOURCE_DIR}/plugins/common/ParameterState.cpp
    LIBS zel_plugin_juce zel_plugin_dsp zel_alloc_watch)
target_include_directories(engine_plugin_processor_tests PRIVATE ${PROJECT_SOURCE_DIR}/plugins)
target_compile_definitions(engine_plugin_processor_tests PRIVATE JucePlugin_Name="ZEL test")

# The signal paths and the state-block format on their own.
zel_add_test(NAME engine_plugin_dsp_tests LABEL engine
    SOURCES
        plugins/PluginStateBlockTest.cpp
        plugins/PluginDspTest.cpp
    LIBS zel_plugin_dsp)

# Our voice-effects plug-in, loaded from the bundle in "vst" through the VST3 hosting.
zel_add_test(NAME engine_voice_effects_tests LABEL engine JUCE
    SOURCES plugins/VoiceEffectsPluginTest.cpp
    LIBS zel_test_support_juce zel_voice_effect_presets zel_alloc_watch)
target_compile_definitions(engine_voice_effects_tests PRIVATE ZEL_TEST_BUILT_VST="${ZEL_BIN_DIR}/vst")
add_dependencies(engine_voice_effects_tests zel_vst_plugins)

# The LV2 builds of our plug-ins through lilv and lilv-utils, beside the same processors
# in-process.
zel_add_test(NAME engine_plugin_lv2_tests LABEL engine
    SOURCES
        plugins/Lv2BuildsTest.cpp
        ${PROJECT_SOURCE_DIR}/plugins/equaliser/EqualiserProcessor.cpp
        ${PROJECT_SOURCE_DIR}/plugins/equaliser/EqualiserEditor.cpp
        ${PROJECT_SOURCE_DIR}/plugins/noise_reducer/NoiseReducerProcessor.cpp
        ${PROJECT_SOURCE_DIR}/plugins/common/NormalisedParameter.cpp
        ${PROJECT_SOURCE_DIR}/plugins/common/ParameterState.cpp
    LIBS zel_plugin_juce zel_plugin_dsp zel_test_support zel_test_support_lv2 zel_alloc_watch_malloc)
target_include_directories(engine_plugin_lv2_tests PRIVATE ${PROJECT_SOURCE_DIR}/plugins)
target_compile_definitions(engine_plugin_lv2_tests PRIVATE
    JucePlugin_Name="ZEL test" ZEL_TEST_BUILT_LV2="${CMAKE_BINARY_DIR}/lv2")
add_dependencies(engine_plugin_lv2_tests zel_lv2_plugins)

# The shipped PipeWire filter chain with the LV2 builds, on a PipeWire of the test's own.
zel_add_test(NAME engine_plugin_filter_chain_tests LABEL engine
    SOURCES plugins/Lv2FilterChainTest.cpp
    LIBS zel_plugin_dsp zel_test_support)
target_include_directories(engine_plugin_filter_chain_tests PRIVATE ${PROJECT_SOURCE_DIR}/plugins)
target_compile_definitions(engine_plugin_filter_chain_tests PRIVATE
    ZEL_TEST_BUILT_LV2="${CMAKE_BINARY_DIR}/lv2"
    ZEL_TEST_FILTER_CHAIN_CONF="${PROJECT_SOURCE_DIR}/resources/pipewire/zel-voice-denoise.conf")
add_dependencies(engine_plugin_filter_chain_tests zel_lv2_plugins)
