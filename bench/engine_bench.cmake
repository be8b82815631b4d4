# engine_bench: the engine's callback cost per buffer (48 kHz, buffer 128, denoise + EQ +
# surround) as a fraction of the buffer period, and the full loop against the real host for 60 s
# at buffer 64 (dropouts; skipped while the host is not built). The last line is the cost.
if(TARGET zel_engine_manager)
    add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine/EngineBench.cpp)
    zel_warnings(engine_bench)
    target_include_directories(engine_bench PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(engine_bench PRIVATE zel_engine_manager zel_test_support_device zel_test_support_juce)
    set_target_properties(engine_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
endif()
