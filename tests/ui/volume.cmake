# The volume page against the real host; beside the program for its pictures.
if(TARGET tolvar-zel)
    zel_add_test(NAME ui_volume_page_tests LABEL ui
        SOURCES VolPanelTest.cpp
        LIBS zel_app zel_test_support_device zel_test_support_juce JUCE)
    set_target_properties(ui_volume_page_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
    add_dependencies(ui_volume_page_tests ZelAudio)
endif()
