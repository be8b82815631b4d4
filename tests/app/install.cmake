# The program installed by cmake --install into a read-only prefix, run on an X server of the
# test's own and started every way a user starts it against the real host; needs everything the
# installation takes from the build tree.
zel_add_test(NAME app_install_tests LABEL app
    SOURCES InstalledProgramTest.cpp
    LIBS zel_test_private_x zel_test_quiet_x)
add_dependencies(app_install_tests ZelAudio tolvar-zel zel_component_plugins zel_vst_plugins zel_desktop_icons)
target_compile_definitions(app_install_tests PRIVATE
    ZEL_CMAKE="${CMAKE_COMMAND}"
    ZEL_BUILD_DIR="${CMAKE_BINARY_DIR}")

# How the installed program's tests read a desktop entry's command, as a launcher does.
zel_add_test(NAME support_desktop_entry_tests LABEL app
    SOURCES ${PROJECT_SOURCE_DIR}/tests/support/DesktopEntryTest.cpp
    LIBS zel_test_support)
