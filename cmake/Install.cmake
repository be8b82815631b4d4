# cmake --install <build> --prefix <prefix> lays the program out as a desktop application:
#   <prefix>/lib/zel-audio/            the program "ZEL Audio" with its folders (imgs, img2,
#                                      setting, comps, vst, effect) and its plug-in scanner
#                                      zel-plugin-scan, read-only once installed
#   <prefix>/bin/zel-audio             the launcher (a link to the program)
#   <prefix>/bin/tolvar-zel            the driver host
#   <prefix>/share/applications/zel-audio.desktop
#   <prefix>/share/icons/hicolor/<n>x<n>/apps/zel-audio.png
#   <prefix>/lib/systemd/user/tolvar-zel.service
#   <prefix>/lib/udev/rules.d/70-tolvar-zel.rules   the logged-in user's access to our headsets
#   <prefix>/lib/lv2/<plug-in>.lv2/   the LV2 builds of our three plug-ins, for other hosts
#   <prefix>/share/zel-audio/zel-voice-denoise.conf   a PipeWire filter chain with them
# The build tree itself is not changed: an uninstalled build runs from build/bin as before.

set(ZEL_APP_ID zel-audio)
set(zel_program_folder lib/${ZEL_APP_ID})
get_target_property(ZEL_PROGRAM_NAME ZelAudio JUCE_PRODUCT_NAME)

# The desktop icon, drawn by the skin generator.
set(zel_icon_root ${CMAKE_BINARY_DIR}/icons)
set(zel_icons_stamp ${zel_icon_root}/icons.stamp)
add_custom_command(OUTPUT ${zel_icons_stamp}
    COMMAND zel-imagegen --icons ${ZEL_APP_ID} ${zel_icon_root}
    COMMAND ${CMAKE_COMMAND} -E touch ${zel_icons_stamp}
    DEPENDS zel-imagegen
    COMMENT "Drawing the desktop icon"
    VERBATIM)
add_custom_target(zel_desktop_icons ALL DEPENDS ${zel_icons_stamp})

# The launcher: a relative link, so the prefix can move.
set(zel_launcher ${CMAKE_BINARY_DIR}/install/${ZEL_APP_ID})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
file(CREATE_LINK "../${zel_program_folder}/${ZEL_PROGRAM_NAME}" ${zel_launcher} SYMBOLIC)

install(TARGETS ZelAudio RUNTIME DESTINATION ${zel_program_folder})
# The plug-in list starts its scanner from the program's own folder.
install(TARGETS zel-plugin-scan RUNTIME DESTINATION ${zel_program_folder})
install(DIRECTORY ${ZEL_BIN_DIR}/imgs ${ZEL_BIN_DIR}/img2 ${ZEL_BIN_DIR}/setting ${ZEL_BIN_DIR}/comps
                  ${ZEL_BIN_DIR}/vst ${ZEL_BIN_DIR}/effect
    DESTINATION ${zel_program_folder} USE_SOURCE_PERMISSIONS)
install(DIRECTORY ${CMAKE_BINARY_DIR}/lv2/ DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
install(FILES ${PROJECT_SOURCE_DIR}/resources/pipewire/zel-voice-denoise.conf DESTINATION share/${ZEL_APP_ID})
install(PROGRAMS ${zel_launcher} DESTINATION bin)
install(TARGETS tolvar-zel RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/resources/udev/70-tolvar-zel.rules DESTINATION lib/udev/rules.d)
install(DIRECTORY ${zel_icon_root}/hicolor DESTINATION share/icons)
install(CODE "
    set(ZEL_APP_ID \"${ZEL_APP_ID}\")
    set(ZEL_PROGRAM_NAME \"${ZEL_PROGRAM_NAME}\")
    set(ZEL_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/resources/desktop/${ZEL_APP_ID}.desktop.in\")
    set(ZEL_UNIT_TEMPLATE \"${PROJECT_SOURCE_DIR}/resources/desktop/tolvar-zel.service.in\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallDesktopFiles.cmake\")")
