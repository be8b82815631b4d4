# XmosDevice against the real tolvar-zel host started in a temporary run folder.
if(TARGET tolvar-zel)
    zel_add_test(NAME zel_host_integration_test LABEL device
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/XmosDeviceWithHostTest.cpp
        LIBS zel_device_link)
    target_compile_definitions(zel_host_integration_test PRIVATE ZEL_HOST_PROGRAM="$<TARGET_FILE:tolvar-zel>")
    add_dependencies(zel_host_integration_test tolvar-zel)
endif()
# The asioloop tool against the real host.
if(TARGET tolvar-zel AND TARGET asioloop)
    zel_add_test(NAME asioloop_host_test LABEL device
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/AsioLoopWithHostTest.cpp
        LIBS zel_device_link)
    target_compile_definitions(asioloop_host_test PRIVATE
        ZEL_HOST_PROGRAM="$<TARGET_FILE:tolvar-zel>" ZEL_ASIOLOOP="$<TARGET_FILE:asioloop>")
    add_dependencies(asioloop_host_test tolvar-zel asioloop)
endif()
