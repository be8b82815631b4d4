# The effect graph document and its file, with the built-in processors and real plug-ins (our
# equaliser VST3 from the build, the LV2 example amplifier from lv2-examples).
zel_add_test(NAME engine_graph_tests LABEL engine JUCE
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/graph/EffectGraphFileTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/graph/NodeFileRuleTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/graph/PluginGraphTest.cpp
    LIBS zel_engine_graph)
target_compile_definitions(engine_graph_tests PRIVATE ZEL_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    ZEL_BIN_DIR="${ZEL_BIN_DIR}")
