# The control channel end to end: the host library against the program's socket channel.
zel_add_test(NAME tz_channel_test LABEL driver
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/channel/ChannelAllocationTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/channel/ChannelFrameTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/channel/ChannelHostTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/channel/RequestSlotTest.cpp
    LIBS tz_channel_host zel_device_link)
