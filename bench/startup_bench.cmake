# startup_bench: time from starting the program (the host running with its simulated device) to
# its 1000 x 700 main window being mapped, against a bare JUCE program showing a window of that
# size, started the same way; interleaved runs, medians. The last line is their ratio.
juce_add_gui_app(startup_bare_window PRODUCT_NAME "startup_bare_window" VERSION 1.0.0)
target_sources(startup_bare_window PRIVATE ${CMAKE_CURRENT_LIST_DIR}/startup/BareWindow.cpp)
target_link_libraries(startup_bare_window PRIVATE zel_juce)
zel_warnings(startup_bare_window)

add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup/StartupBench.cpp)
zel_warnings(startup_bench)
target_include_directories(startup_bench PRIVATE ${PROJECT_SOURCE_DIR})
pkg_check_modules(ZEL_BENCH_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(startup_bench PRIVATE zel_test_support PkgConfig::ZEL_BENCH_X11)
add_dependencies(startup_bench ZelAudio startup_bare_window)
target_compile_definitions(startup_bench PRIVATE
    ZEL_PROGRAM="$<TARGET_FILE:ZelAudio>"
    ZEL_BARE_WINDOW_PROGRAM="$<TARGET_FILE:startup_bare_window>")
set_target_properties(startup_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
