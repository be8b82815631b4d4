# XmosDevice against the real tolvar-zel host started in a temporary run folder.
if(TARGET tolvar-zel)
    zel_add_test(NAME zel_host_integration_test LABEL device
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/XmosDeviceWithHostTest.cpp
        LIBS zel_device_link)
    target_compile_definitions(zel_host_integration_test PRIVATE ZEL_HOST_PROGRAM="$<TARGET_FILE:tolvar-zel>")
    add_dependencies(zel_host_integration_test tolvar-zel)
endif()
