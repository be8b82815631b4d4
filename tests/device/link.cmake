# Device discovery and the device object, against the real channel host.
zel_add_test(NAME zel_device_link_test LABEL device
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/link/DeviceDiscoveryTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/link/XmosDeviceTest.cpp
    LIBS zel_device_link tz_channel_host)
