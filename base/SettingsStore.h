// The program's settings store: the application's juce::ApplicationProperties.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace zel
{

namespace SettingsStore
{
/** The store's options: application name "ZEL", suffix "settings", XML, saved 3000 ms after a
    change, no inter-process lock. On Linux the framework puts the file at ~/.ZEL/ZEL.settings. */
juce::PropertiesFile::Options makeOptions();

/** The application registers its store at start-up and clears it at shutdown; pages reach it
    through userSettings(). Registering screens the store's file first (screenFile). */
void setCurrent (juce::ApplicationProperties* properties);

struct ScreenResult
{
    juce::String reason; // why the file was refused; empty when it is fine or missing
    juce::File keptAs;   // where the refused file now is; none when it could not be moved
};

/** Checks the store's file through SafeXmlReader before the framework opens it: the framework
    would follow a deep nesting until the stack overflows and would wait on a FIFO for ever. A
    refused file is renamed beside itself ("<name>.unreadable", numbered when taken) so that
    nothing of it is lost and the store starts from the defaults; one line on the standard error
    stream says so. When it cannot be moved the store keeps this run's settings in memory only.
    Call before the store's user settings are first opened. */
ScreenResult screenFile (juce::ApplicationProperties& properties);

/** The user settings of the current store, opened on first use; nullptr when there is no store. */
juce::PropertiesFile* userSettings();

/** Writes the file now if it has unsaved changes (the write rule after a user action). */
void saveIfNeeded();

/** Stores a whole number the way the store writes them: zero as false ("0"), others as they are;
    nothing when there is no store. */
void storeNumber (juce::StringRef key, int value);
} // namespace SettingsStore

} // namespace zel
