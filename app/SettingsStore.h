// The program's settings store: the application's juce::ApplicationProperties.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace SettingsStore
{
/** The store's options: application name "ZEL", suffix "settings", XML, saved 3000 ms after a
    change, no inter-process lock. On Linux the framework puts the file at ~/.ZEL/ZEL.settings. */
juce::PropertiesFile::Options makeOptions();

/** The application registers its store at start-up and clears it at shutdown; pages reach it
    through userSettings(). */
void setCurrent (juce::ApplicationProperties* properties);

/** The user settings of the current store, opened on first use; nullptr when there is no store. */
juce::PropertiesFile* userSettings();

/** Writes the file now if it has unsaved changes (the write rule after a user action). */
void saveIfNeeded();
} // namespace SettingsStore
