zel_add_test(NAME surround_engine_tests LABEL surround
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/LinkwitzRileyCrossoverTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RealFourierTransformTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SurroundEngineTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SurroundMapsTest.cpp
    LIBS zel_surround_engine zel_alloc_watch)
