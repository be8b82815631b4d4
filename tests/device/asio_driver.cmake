# MyAsio over the real control channel, against a stand-in for the driver's stream side.
if(TARGET tz_channel_host)
    zel_add_test(NAME asio_driver_test LABEL device
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/asio/MyAsioTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/asio/FakeStreamDriver.cpp
        LIBS zel_asio tz_channel_host zel_alloc_watch)
endif()
