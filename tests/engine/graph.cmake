# The effect graph document and its file, its player, with the built-in processors and real plug-ins (our
# equaliser VST3 from the build, the LV2 example amplifier from lv2-examples).
zel_add_test(NAME engine_graph_tests LABEL engine JUCE
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/graph/ChainPlayerTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/graph/EffectGraphFileTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/graph/NodeFileRuleTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/graph/PluginGraphTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/graph/RealPluginGraphTest.cpp
    LIBS zel_engine_graph zel_alloc_watch)
target_compile_definitions(engine_graph_tests PRIVATE ZEL_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    ZEL_BIN_DIR="${ZEL_BIN_DIR}")
add_dependencies(engine_graph_tests zel_component_plugins)

# The graph on the microphone path through the engine and the real host, and the shipped presets
# switched there (skipped while the host is not built); alone, since they judge timing and gaps.
if(TARGET zel_engine_manager AND TARGET zel_test_support_device)
    zel_add_test(NAME engine_graph_host_test LABEL engine JUCE SERIAL
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/graph/EffectGraphWithHostTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/graph/EffectSwitchWithHostTest.cpp
        LIBS zel_engine_graph zel_engine_manager zel_test_support_device zel_test_support_juce)
    target_compile_definitions(engine_graph_host_test PRIVATE ZEL_BIN_DIR="${ZEL_BIN_DIR}")
    add_dependencies(engine_graph_host_test zel_component_plugins zel_vst_plugins zel_resources)
endif()
