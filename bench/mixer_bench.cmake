# mixer_bench: the period handler in its worst case against a plain memcpy of the bytes a
# period moves; the last line is the ratio.
add_executable(mixer_bench ${CMAKE_CURRENT_LIST_DIR}/mixer/MixerBench.cpp)
target_link_libraries(mixer_bench PRIVATE tz_core)
zel_warnings(mixer_bench)
set_target_properties(mixer_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
