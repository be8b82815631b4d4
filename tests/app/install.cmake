# The program installed by cmake --install into a read-only prefix, run on an X server of the
# test's own; needs everything the installation takes from the build tree.
zel_add_test(NAME app_install_tests LABEL app
    SOURCES InstalledProgramTest.cpp
    LIBS zel_test_private_x zel_test_quiet_x)
add_dependencies(app_install_tests ZelAudio tolvar-zel zel_component_plugins zel_desktop_icons)
target_compile_definitions(app_install_tests PRIVATE
    ZEL_CMAKE="${CMAKE_COMMAND}"
    ZEL_BUILD_DIR="${CMAKE_BINARY_DIR}")
