# Persisted device settings over the key-file registry store.
zel_add_test(NAME tz_settings_test LABEL driver
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/kernel/KeyFileRegistryStoreTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/core/settings/PersistedSettingsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/core/settings/SettingsAutosaveTest.cpp
    LIBS tz_core_settings)
