# pipewire_drift_bench: the host as a PipeWire sink and source of a private server, its device
# clock 200 ppm off, an application playing and one recording for ten minutes (--minutes N,
# --seconds N): ring fills, dropouts, added latency and the host's processor use.
if(TARGET tolvar-zel)
    add_executable(pipewire_drift_bench ${CMAKE_CURRENT_LIST_DIR}/pipewire_drift/PipeWireDriftBench.cpp)
    zel_warnings(pipewire_drift_bench)
    target_include_directories(pipewire_drift_bench PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(pipewire_drift_bench PRIVATE zel_test_support)
    set_target_properties(pipewire_drift_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
endif()
