// A plug-in format that is made on a thread of its own.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zel
{

/** Stands for a format that is slow to make, made on a thread of its own from construction on.

    Making the LV2 format reads the description of every bundle installed on the system, which
    would hold up the window that owns it. Only getName() answers at once; every other call waits
    until the format is made and then goes to it. A maker that gives nothing leaves a format that
    finds nothing and loads nothing.

    The format must create its instances synchronously on the message thread (the LV2 hosting
    does); creation goes straight to it on the thread that asks. */
class BackgroundPluginFormat : public juce::AudioPluginFormat
{
public:
    using Maker = std::function<std::unique_ptr<juce::AudioPluginFormat>()>;

    /** `name` is the name the made format has. */
    BackgroundPluginFormat (juce::String name, Maker maker);

    /** Waits for the maker when it still runs. */
    ~BackgroundPluginFormat() override;

    /** The format the maker made (nullptr for none), waiting for it first. */
    juce::AudioPluginFormat* getMadeFormat() const;

    juce::String getName() const override { return name; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                              const juce::String& fileOrIdentifier) override;
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override;
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override;
    bool pluginNeedsRescanning (const juce::PluginDescription&) override;
    bool doesPluginStillExist (const juce::PluginDescription&) override;
    bool canScanForPlugins() const override;
    bool isTrivialToScan() const override;
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath& directoriesToSearch, bool recursive,
                                             bool allowPluginsWhichRequireAsynchronousInstantiation = false) override;
    juce::FileSearchPath getDefaultLocationsToSearch() override;
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override;
    void createARAFactoryAsync (const juce::PluginDescription&, ARAFactoryCreationCallback) override;

private:
    void createPluginInstance (const juce::PluginDescription&, double initialSampleRate, int initialBufferSize,
                               PluginCreationCallback) override;

    const juce::String name;
    std::unique_ptr<juce::AudioPluginFormat> made; // written by the maker thread, read after the join
    mutable std::once_flag joined;
    mutable std::thread makerThread; // last: everything it writes exists before it starts

    JUCE_DECLARE_NON_COPYABLE (BackgroundPluginFormat)
};

/** The LV2 format ("LV2"), made in the background. */
std::unique_ptr<BackgroundPluginFormat> makeLv2FormatInBackground();

} // namespace zel
