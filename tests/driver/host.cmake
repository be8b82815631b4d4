# The tolvar-zel executable: command line and the process itself.
if(TARGET tolvar-zel)
    zel_add_test(NAME tz_host_test LABEL driver
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/HostTest.cpp
        LIBS tz_host zel_test_support)
endif()
