# The driver core: period mixer and routing, latency limit, engines against the sim device,
# pins and filters; and the proof that the data path allocates nothing.
zel_add_test(NAME tz_core_test LABEL driver
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/core/mixing/PeriodMixerTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/core/mixing/AsioStreamContextTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/core/mixing/AsioOutputPathTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/core/streaming/StreamingEngineTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/core/pins/FilterAndPinTest.cpp
    LIBS tz_core tz_usb_sim)

# Its own executable: the allocation watch replaces the global allocation functions.
zel_add_test(NAME tz_allocation_test LABEL driver
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/DataPathAllocationTest.cpp
    LIBS tz_core tz_usb_sim zel_alloc_watch)
