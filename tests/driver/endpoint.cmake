# The endpoint layer: simulated playback and recording through the audio filter's pins.
zel_add_test(NAME tz_endpoint_test LABEL driver
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/endpoint/SimEndpointTest.cpp
    LIBS tz_endpoint_sim tz_usb_sim)

# The sound-server bridge: its lock-free ring and rate controller alone, then the host as a sink
# and source of a PipeWire server the test starts itself.
zel_add_test(NAME tz_endpoint_pipewire_unit_test LABEL driver
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/endpoint/SampleRingAndRateTest.cpp
    LIBS tz_endpoint_pipewire)
if(TARGET tolvar-zel)
    zel_add_test(NAME tz_endpoint_pipewire_test LABEL driver
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/endpoint/PipeWireEndpointTest.cpp
        LIBS zel_test_support_device)
endif()
