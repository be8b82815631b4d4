# Every fuzz target, one line each (see zel_add_fuzz_target in fuzz/project/CMakeLists.txt and
# fuzz/CMakeLists.txt): the sources in fuzz/, the libraries of the fuzz project it links, the
# folders of seed inputs and, where it helps, a dictionary. Paths are relative to fuzz/.
zel_add_fuzz_target(control_dispatch_fuzz SOURCES ControlDispatchFuzz.cpp LIBS fuzz_driver SEEDS seeds/control_dispatch DICT dicts/control_dispatch.dict LABEL driver RSS_MB 4096)
zel_add_fuzz_target(efx_load_fuzz SOURCES EfxLoadFuzz.cpp LIBS fuzz_engine SEEDS seeds/efx_load ../tests/data DICT dicts/efx_load.dict LABEL engine RSS_MB 4096)
zel_add_fuzz_target(driver_settings_fuzz SOURCES DriverSettingsFuzz.cpp LIBS fuzz_driver SEEDS seeds/driver_settings DICT dicts/driver_settings.dict LABEL driver)
zel_add_fuzz_target(settings_file_fuzz SOURCES SettingsFileFuzz.cpp LIBS fuzz_base SEEDS seeds/settings_file DICT dicts/settings_file.dict LABEL app)
zel_add_fuzz_target(lang_file_fuzz SOURCES LanguageFileFuzz.cpp LIBS fuzz_base SEEDS seeds/lang_file DICT dicts/xml.dict LABEL app)
zel_add_fuzz_target(lang_set_fuzz SOURCES LanguageSetFuzz.cpp LIBS fuzz_base SEEDS seeds/lang_set DICT dicts/xml.dict LABEL app)
zel_add_fuzz_target(equaliser_state_fuzz SOURCES EqualiserStateFuzz.cpp LIBS fuzz_plugins SEEDS seeds/equaliser_state LABEL engine)
zel_add_fuzz_target(noise_reducer_state_fuzz SOURCES NoiseReducerStateFuzz.cpp LIBS fuzz_plugins SEEDS seeds/noise_reducer_state LABEL engine)
zel_add_fuzz_target(voice_effects_state_fuzz SOURCES VoiceEffectsStateFuzz.cpp LIBS fuzz_plugins SEEDS seeds/voice_effects_state LABEL engine)
zel_add_fuzz_target(eq_file_fuzz SOURCES EqFileFuzz.cpp LIBS fuzz_pages SEEDS seeds/eq_file DICT dicts/xml.dict LABEL ui)
zel_add_fuzz_target(online_catalogue_fuzz SOURCES OnlineCatalogueFuzz.cpp LIBS fuzz_pages SEEDS seeds/online_catalogue DICT dicts/online_catalogue.dict LABEL ui)
zel_add_fuzz_target(plugin_list_fuzz SOURCES PluginListFuzz.cpp LIBS fuzz_engine SEEDS seeds/plugin_list DICT dicts/xml.dict LABEL engine)
