# The engine manager: SpecialAudioMgr on a device the test drives, and its ASIO device type over
# the real in-process driver and channel host.
if(TARGET zel_engine_manager)
    zel_add_test(NAME engine_manager_test LABEL engine JUCE
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/manager/SpecialAudioMgrTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/manager/AllocationWatch.cpp
        LIBS zel_engine_manager)
    # Allocations from the statically linked code are counted through these.
    target_link_options(engine_manager_test PRIVATE
        -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc)
endif()

if(TARGET zel_engine_manager AND TARGET tz_channel_host)
    zel_add_test(NAME engine_asio_device_test LABEL engine JUCE
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/manager/MyASIOAudioIODeviceTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/manager/AllocationWatch.cpp
            ${PROJECT_SOURCE_DIR}/tests/device/asio/FakeStreamDriver.cpp
        LIBS zel_engine_manager tz_channel_host)
    target_link_options(engine_asio_device_test PRIVATE
        -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc)
endif()
