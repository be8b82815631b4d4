# MyAsio against the real tolvar-zel host (skipped with a message while the host is not built).
zel_add_test(NAME asio_host_test LABEL device
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/asio/MyAsioWithHostTest.cpp
    LIBS zel_asio zel_test_support_device)
