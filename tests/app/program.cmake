# The real program started from a folder of its own, with hostile files where it reads its own.
zel_add_test(NAME app_hostile_files_program_tests LABEL app
    SOURCES HostileFilesProgramTest.cpp
    LIBS zel_test_support Threads::Threads)
add_dependencies(app_hostile_files_program_tests ZelAudio)
target_compile_definitions(app_hostile_files_program_tests PRIVATE
    ZEL_PROGRAM="$<TARGET_FILE:ZelAudio>"
    ZEL_TEST_SCRATCH="${CMAKE_BINARY_DIR}/test-scratch")
