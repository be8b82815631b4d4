# zel_juce: the JUCE modules the program uses, compiled once into a static library.
add_library(zel_juce STATIC)
target_link_libraries(zel_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_basics
        juce::juce_cryptography
        juce::juce_dsp
        juce::juce_gui_extra
        juce::juce_gui_basics
        juce::juce_graphics
        juce::juce_data_structures
        juce::juce_events
        juce::juce_core
    PUBLIC
        juce::juce_recommended_config_flags)
target_compile_definitions(zel_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_PLUGINHOST_VST=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_JACK=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_USE_DARK_SPLASH_SCREEN=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
# Consumers see the same include paths and definitions as the library was built with.
target_include_directories(zel_juce INTERFACE
    $<TARGET_PROPERTY:zel_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(zel_juce INTERFACE
    $<TARGET_PROPERTY:zel_juce,COMPILE_DEFINITIONS>)
set_target_properties(zel_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
# Debian's JUCE uses the system's codec and network libraries instead of bundled copies.
pkg_check_modules(ZEL_JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET libcurl libpng libjpeg zlib)
target_link_libraries(zel_juce INTERFACE PkgConfig::ZEL_JUCE_SYSTEM_LIBS)
# Debian's JUCE decodes PNG and JPEG with the system libraries.
target_link_libraries(zel_juce INTERFACE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
