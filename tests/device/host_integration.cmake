# XmosDevice against the real tolvar-zel host started in a temporary run folder.
if(TARGET tolvar-zel)
    zel_add_test(NAME zel_host_integration_test LABEL device
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/XmosDeviceWithHostTest.cpp
        LIBS zel_device_link zel_test_support)
endif()
# The asioloop tool against the real host.
if(TARGET tolvar-zel AND TARGET asioloop)
    zel_add_test(NAME asioloop_host_test LABEL device
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/AsioLoopWithHostTest.cpp
        LIBS zel_device_link zel_test_support)
    target_compile_definitions(asioloop_host_test PRIVATE ZEL_ASIOLOOP="$<TARGET_FILE:asioloop>")
    add_dependencies(asioloop_host_test asioloop)
endif()
