# The ASIO driver's component-object base and class factory.
zel_add_test(NAME asio_com_test LABEL device
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/asio/ComObjectsTest.cpp
    LIBS zel_asio_base)
