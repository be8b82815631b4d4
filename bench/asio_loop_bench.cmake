# asio_loop_bench: loopback through the program's ASIO driver in real time; the last line is
# the p99 stream-event-to-StreamWrite time as a fraction of the buffer period.
add_executable(asio_loop_bench
    ${CMAKE_CURRENT_LIST_DIR}/asio_loop/AsioLoopBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/asio_loop/PacedStreamDriver.cpp)
zel_warnings(asio_loop_bench)
target_include_directories(asio_loop_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(asio_loop_bench PRIVATE zel_asio_loopback zel_test_support_device)
set_target_properties(asio_loop_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
