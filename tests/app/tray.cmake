# The tray icon on an X server and a session bus of the test's own, with trayer and a watcher of
# the test's own as the notification areas.
zel_add_test(NAME app_tray_tests LABEL app
    SOURCES MyTrayTest.cpp
    LIBS zel_app_core zel_test_private_x zel_test_session_bus zel_test_support_juce zel_test_quiet_x)
target_compile_definitions(app_tray_tests PRIVATE
    ZEL_SHIPPED_LANG_FILE="${PROJECT_SOURCE_DIR}/resources/setting/lang.xml")

# The real program's icon in trayer and on a session bus of the test's own, and its menus, on an
# X server of the test's own.
zel_add_test(NAME app_tray_gui_tests LABEL app
    SOURCES TrayGuiTest.cpp
    LIBS zel_test_private_x zel_test_session_bus zel_test_quiet_x)
add_dependencies(app_tray_gui_tests ZelAudio)
target_compile_definitions(app_tray_gui_tests PRIVATE ZEL_PROGRAM="$<TARGET_FILE:ZelAudio>")
