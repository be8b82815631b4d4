# The shipped effect presets: the generator's files, and each effect heard at the recording side
# through the engine and the real host (skipped while the host is not built).
zel_add_test(NAME engine_effect_presets_tests LABEL engine JUCE
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/presets/ShippedEffectPresetsTest.cpp
    LIBS zel_engine_graph zel_voice_effect_presets zel_plugin_dsp)
target_compile_definitions(engine_effect_presets_tests PRIVATE ZEL_BIN_DIR="${ZEL_BIN_DIR}"
    ZEL_EFFECTGEN="$<TARGET_FILE:zel-effectgen>")
add_dependencies(engine_effect_presets_tests zel-effectgen zel_vst_plugins zel_resources)

# The shipped presets through the real host, alone: a block the stream drops under the rest of the
# suite adds the very high-frequency energy the checks measure.
if(TARGET zel_engine_manager AND TARGET zel_test_support_device)
    zel_add_test(NAME engine_effect_presets_host_test LABEL engine JUCE SERIAL
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/presets/EffectPresetsWithHostTest.cpp
        LIBS zel_engine_graph zel_engine_manager zel_test_support_device zel_test_support_juce)
    target_compile_definitions(engine_effect_presets_host_test PRIVATE ZEL_BIN_DIR="${ZEL_BIN_DIR}")
    add_dependencies(engine_effect_presets_host_test zel_vst_plugins zel_resources)
endif()
