// The program's settings store under a private home folder, so that a test never touches the
// user's own file: opened at construction, dropped and the home folder put back at the end.
#pragma once

#include "base/SettingsStore.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace zeltest
{

class PrivateSettingsStore
{
public:
    PrivateSettingsStore()
    {
        if (const char* h = std::getenv ("HOME"))
            savedHome = h;
        folder = juce::File::createTempFile ("zel-home");
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        open();
    }

    ~PrivateSettingsStore()
    {
        close();
        if (savedHome)
            ::setenv ("HOME", savedHome->c_str(), 1);
        else
            ::unsetenv ("HOME");
        folder.deleteRecursively();
    }

    PrivateSettingsStore (const PrivateSettingsStore&) = delete;
    PrivateSettingsStore& operator= (const PrivateSettingsStore&) = delete;

    /** As a restart of the program: the store is dropped (nothing saved on the way) and read
        again from its file. */
    void restart()
    {
        close();
        open();
    }

    juce::PropertiesFile& settings() { return *zel::SettingsStore::userSettings(); }

    /** What the file on disk holds for `key`, "absent" when nothing. */
    static juce::String storedOnDisk (const juce::String& key)
    {
        juce::PropertiesFile file (zel::SettingsStore::makeOptions());
        return file.containsKey (key) ? file.getValue (key) : juce::String ("absent");
    }

    const juce::File& home() const { return folder; }

private:
    void open()
    {
        properties = std::make_unique<juce::ApplicationProperties>();
        properties->setStorageParameters (zel::SettingsStore::makeOptions());
        zel::SettingsStore::setCurrent (properties.get());
    }

    void close()
    {
        zel::SettingsStore::setCurrent (nullptr);
        if (properties != nullptr)
            if (auto* s = properties->getUserSettings())
                s->setNeedsToBeSaved (false);
        properties.reset();
    }

    std::optional<std::string> savedHome;
    juce::File folder;
    std::unique_ptr<juce::ApplicationProperties> properties;
};

} // namespace zeltest
