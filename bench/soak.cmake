# soak: the host with its simulated device and the program's whole audio path through rate,
# buffer, removal, power and event changes, each followed by a sample-exact check of the
# recording side; fails when the host's or the program's memory, descriptors or threads keep
# growing. `soak --seconds 3600` for the long run; CTest runs it for two minutes.
if(TARGET zel_engine_manager)
    add_executable(soak ${CMAKE_CURRENT_LIST_DIR}/soak/Soak.cpp)
    zel_warnings(soak)
    target_include_directories(soak PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(soak PRIVATE zel_engine_manager zel_test_support_device zel_test_support_juce)
    set_target_properties(soak PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
    add_test(NAME soak COMMAND soak --seconds 120)
    set_tests_properties(soak PROPERTIES LABELS engine TIMEOUT 400 RUN_SERIAL TRUE)
endif()
