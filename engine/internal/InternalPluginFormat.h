// The program's own processors, offered to the plug-in machinery as the format "Internal".
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace zel
{

/** Seven processors, in this fixed order (a new graph takes its two nodes from entries 0 and 1):
      0 "麦克风声音"       the graph's audio input node
      1 "输出到播放或录音"  the graph's audio output node
      2..5 "降噪A".."降噪D"  DenoisePluginA..D in an InternalPlugin
      6 "另类变声"         MpPlugin in an InternalPlugin
    Instances are made synchronously on the calling thread, by name, ignoring case. */
class InternalPluginFormat : public juce::AudioPluginFormat
{
public:
    InternalPluginFormat();

    /** One description per table entry, in table order. */
    const juce::Array<juce::PluginDescription>& getAllTypes() const noexcept { return descriptions; }

    juce::String getName() const override { return "Internal"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& identifier) override { return identifier; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

    static constexpr const char* invalidNameError = "Invalid internal plugin name";

protected:
    void createPluginInstance (const juce::PluginDescription&, double initialSampleRate, int initialBufferSize,
                               PluginCreationCallback) override;

private:
    using Constructor = std::function<std::unique_ptr<juce::AudioPluginInstance>()>;

    std::vector<Constructor> constructors;
    juce::Array<juce::PluginDescription> descriptions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPluginFormat)
};

} // namespace zel
