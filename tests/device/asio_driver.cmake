# MyAsio over the real control channel, against a stand-in for the driver's stream side.
if(TARGET tz_channel_host)
    zel_add_test(NAME asio_driver_test LABEL device
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/asio/MyAsioTest.cpp
        LIBS zel_asio zel_test_support zel_alloc_watch)
endif()
