# The private control interface and device start-up, against the simulated headset with the
# real driver entry, device dispatch and settings store.
zel_add_test(NAME tz_control_test LABEL driver
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/control/AsioStreamRequestsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/control/SettingsRequestsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/control/PassthroughAndLengthsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/device/DriverDeviceTest.cpp
    LIBS tz_device tz_usb_sim)
