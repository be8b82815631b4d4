# voicefx_bench: cost of our voice-effects plug-in on the audio thread, loaded from "vst" beside
# this program through the VST3 hosting, per block of 32, 128 and 480 frames at 48 kHz for each
# of the thirteen presets, beside the bare stretcher's; the last line is the worst 99th percentile.
pkg_check_modules(ZEL_RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)
add_executable(voicefx_bench ${CMAKE_CURRENT_LIST_DIR}/voicefx/VoiceFxBench.cpp)
zel_warnings(voicefx_bench)
target_link_libraries(voicefx_bench PRIVATE zel_juce zel_voice_effect_presets PkgConfig::ZEL_RUBBERBAND)
target_include_directories(voicefx_bench PRIVATE ${PROJECT_SOURCE_DIR}/plugins)
add_dependencies(voicefx_bench zel_vst_plugins)
set_target_properties(voicefx_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
