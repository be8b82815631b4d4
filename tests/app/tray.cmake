# The tray icon on an X server of the test's own, with trayer as the notification area.
zel_add_test(NAME app_tray_tests LABEL app
    SOURCES MyTrayTest.cpp
    LIBS zel_app zel_test_private_x zel_test_support_juce zel_test_quiet_x)
