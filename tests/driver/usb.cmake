# The USB layer: descriptor parsing and the simulated UAC1 device; the WAV files it plays.
zel_add_test(NAME tz_usb_test LABEL driver
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/usb/UsbDescriptorsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/usb/SimulatedUac1DeviceTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/sound/WavFileTest.cpp
    LIBS tz_usb_sim)

# The libusb backend against a headset emulated through umockdev: libusb sees only the private
# sysfs and /dev of the test's testbed, never the machine's own USB devices.
zel_add_test(NAME tz_usb_libusb_test LABEL driver
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/usb/LibusbUac1DeviceTest.cpp
    LIBS tz_usb_libusb tz_device zel_test_support_usb zel_test_support zel_alloc_watch
    ENVIRONMENT LD_PRELOAD=libumockdev-preload.so.0)
