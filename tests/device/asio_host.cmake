# MyAsio against the real tolvar-zel host (skipped with a message while the host is not built).
if(TARGET tz_sound)
    zel_add_test(NAME asio_host_test LABEL device
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/asio/MyAsioWithHostTest.cpp
        LIBS zel_asio tz_sound)
    target_compile_definitions(asio_host_test PRIVATE ZEL_HOST_PROGRAM="${ZEL_BIN_DIR}/tolvar-zel")
    if(TARGET tolvar-zel)
        add_dependencies(asio_host_test tolvar-zel)
    endif()
endif()
