# The ASIO driver's stream buffers: one step's buffer work without a driver.
zel_add_test(NAME asio_buffers_test LABEL device
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/asio/AsioStreamBuffersTest.cpp
    LIBS zel_asio_base zel_alloc_watch)
