/*
 * Keeps a plain pointer to the application's properties and reaches the user settings through it.
 * Nothing here owns them, so their owner must call setCurrent (nullptr) before destroying them.
 * With no store set, userSettings() gives nullptr and saveIfNeeded() does nothing.
 */
#include "SettingsStore.h"

namespace SettingsStore
{
namespace
{
// Only the message thread touches the store.
juce::ApplicationProperties* current = nullptr;
} // namespace

juce::PropertiesFile::Options makeOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "ZEL";
    options.filenameSuffix = "settings";
    options.folderName = {};
    options.osxLibrarySubFolder = "Preferences";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

void setCurrent (juce::ApplicationProperties* properties)
{
    current = properties;
}

juce::PropertiesFile* userSettings()
{
    return current != nullptr ? current->getUserSettings() : nullptr;
}

void saveIfNeeded()
{
    if (auto* settings = userSettings())
        settings->saveIfNeeded();
}

} // namespace SettingsStore
