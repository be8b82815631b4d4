# The tolvar-zel executable: command line and the process itself.
if(TARGET tolvar-zel)
    zel_add_test(NAME tz_host_test LABEL driver
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/HostTest.cpp
        LIBS tz_host)
    target_compile_definitions(tz_host_test PRIVATE ZEL_HOST_PROGRAM="$<TARGET_FILE:tolvar-zel>")
    add_dependencies(tz_host_test tolvar-zel)
endif()
