# The online equaliser catalogue against a server on 127.0.0.1; beside the program for the
# shipped catalogue and its pictures.
zel_add_test(NAME ui_eq_online_tests LABEL ui
    SOURCES OnlineEqTest.cpp
    LIBS zel_app zel_test_http_server zel_test_support_juce JUCE)
add_dependencies(ui_eq_online_tests zel_resources)
set_target_properties(ui_eq_online_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_BIN_DIR})
target_compile_definitions(ui_eq_online_tests PRIVATE ZEL_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
