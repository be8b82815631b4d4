# The engine manager: SpecialAudioMgr on a device the test drives, and its ASIO device type over
# the real in-process driver and channel host.
if(TARGET zel_engine_manager)
    zel_add_test(NAME engine_manager_test LABEL engine JUCE
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/manager/SpecialAudioMgrTest.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/AllocationWatchTest.cpp
        LIBS zel_engine_manager zel_test_support_juce zel_alloc_watch_malloc)
endif()

if(TARGET zel_engine_manager AND TARGET tz_channel_host)
    zel_add_test(NAME engine_asio_device_test LABEL engine JUCE
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager/MyASIOAudioIODeviceTest.cpp
        LIBS zel_engine_manager zel_test_support zel_test_support_juce zel_alloc_watch_malloc)
endif()

# The whole loop against the real tolvar-zel host (skipped with a message while it is not built).
if(TARGET zel_engine_manager AND TARGET zel_app_core)
    zel_add_test(NAME engine_host_test LABEL engine JUCE
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager/EngineWithHostTest.cpp
        # The control panel's message box is a real window (QuietXErrors).
        LIBS zel_engine_manager zel_app_core zel_test_support_device zel_test_support_juce zel_test_quiet_x)
    target_compile_definitions(engine_host_test PRIVATE ZEL_BIN_DIR="${ZEL_BIN_DIR}")
endif()

# The device's sample conversion between the driver's integer buffers and float channels.
if(TARGET zel_engine_manager)
    zel_add_test(NAME engine_asio_sample_conversion_test LABEL engine
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager/AsioSampleConversionTest.cpp
        LIBS zel_engine_manager)
endif()
