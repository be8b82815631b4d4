# The USB layer: descriptor parsing and the simulated UAC1 device; the WAV files it plays.
zel_add_test(NAME tz_usb_test LABEL driver
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/usb/UsbDescriptorsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/usb/SimulatedUac1DeviceTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/sound/WavFileTest.cpp
    LIBS tz_usb_sim)
