# engine_bench: the engine's callback cost per buffer (48 kHz, buffer 128, denoise + EQ +
# surround) as a fraction of the buffer period, and the full loop against the real host for 60 s
# at buffer 64 (dropouts; skipped while the host is not built). The last line is the cost.
if(TARGET zel_engine_manager AND TARGET tz_sound)
    add_executable(engine_bench
        ${CMAKE_CURRENT_LIST_DIR}/engine/EngineBench.cpp
        ${PROJECT_SOURCE_DIR}/tests/engine/manager/TolvarHost.cpp)
    zel_warnings(engine_bench)
    target_include_directories(engine_bench PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(engine_bench PRIVATE zel_engine_manager zel_device_link tz_sound)
    target_compile_definitions(engine_bench PRIVATE ZEL_HOST_PROGRAM="${ZEL_BIN_DIR}/tolvar-zel")
    set_target_properties(engine_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
endif()
