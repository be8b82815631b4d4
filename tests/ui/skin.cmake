# The skin: runs the image generator into a temporary folder and checks every picture, and the
# pictures compiled into the program.
zel_add_test(NAME ui_skin_tests LABEL ui
    SOURCES SkinTest.cpp
    LIBS zel_skin_data zel_juce JUCE)
add_dependencies(ui_skin_tests zel-imagegen)
target_compile_definitions(ui_skin_tests PRIVATE
    ZEL_IMAGEGEN="$<TARGET_FILE:zel-imagegen>"
    ZEL_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
