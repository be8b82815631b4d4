# The endpoint layer: simulated playback and recording through the audio filter's pins.
zel_add_test(NAME tz_endpoint_test LABEL driver
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/endpoint/SimEndpointTest.cpp
    LIBS tz_endpoint_sim tz_usb_sim)
