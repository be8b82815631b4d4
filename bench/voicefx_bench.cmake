# voicefx_bench: cost of our voice-effects plug-in, loaded from "vst" beside this program through
# the VST3 hosting, per 10 ms block at 48 kHz for each of the thirteen presets; the last line is
# the worst of them.
add_executable(voicefx_bench ${CMAKE_CURRENT_LIST_DIR}/voicefx/VoiceFxBench.cpp)
zel_warnings(voicefx_bench)
target_link_libraries(voicefx_bench PRIVATE zel_juce zel_base zel_voice_effect_presets)
add_dependencies(voicefx_bench zel_vst_plugins)
set_target_properties(voicefx_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
