// Which plug-in a node read from an effect file may load: file-based formats only from the
// plug-in folder, LV2 only what the scan found there, built-in processors by name.
#include "engine/graph/NodeFileRule.h"

#include <gtest/gtest.h>

using namespace zel;

namespace
{
juce::PluginDescription described (const char* format, const juce::String& file)
{
    juce::PluginDescription d;
    d.name = "Some plug-in";
    d.pluginFormatName = format;
    d.fileOrIdentifier = file;
    return d;
}

TEST (NodeFileRule, LoadsOnlyFromThePluginFolderAndWhatTheScanFound)
{
    const juce::File vst ("/opt/zel/vst");
    juce::KnownPluginList known;
    auto amp = described ("LV2", "http://lv2plug.in/plugins/eg-amp");
    amp.name = "Simple Amplifier";
    known.addType (amp);

    struct Case
    {
        const char* format;
        juce::String stored;
        juce::String expected; // empty: node dropped
    };
    const std::vector<Case> cases{
        {"VST3", "/elsewhere/evil.vst3", "/opt/zel/vst/evil.vst3"},
        {"VST3", "evil.vst3", "/opt/zel/vst/evil.vst3"},
        {"VST3", "../../../usr/lib/vst3/evil.vst3", "/opt/zel/vst/evil.vst3"},
        {"VST", "C:\\P\\Echo.dll", "/opt/zel/vst/Echo.dll"},
        {"VST", "/mixed\\dir/Echo.so", "/opt/zel/vst/Echo.so"},
        {"VST3", "/elsewhere/..", ""},
        {"VST3", "..", ""},
        {"VST3", "C:\\P\\", ""},
        {"VST3", "", ""},
        {"VST3", "/x/.hidden.vst3", ""},
        {"LV2", "http://lv2plug.in/plugins/eg-amp", "http://lv2plug.in/plugins/eg-amp"},
        {"LV2", "http://lv2plug.in/plugins/eg-fifths", ""},
        {"LV2", "/usr/lib/lv2/eg-amp.lv2", ""},
        {"LADSPA", "/usr/lib/ladspa/amp.so", ""},
        {"AudioUnit", "AudioUnit:Effects/aufx,dely,appl", ""},
        {"vst3", "/opt/zel/vst/x.vst3", ""},
    };

    for (const auto& c : cases)
    {
        const auto resolved = resolveNodeDescription (described (c.format, c.stored), vst, known);
        if (c.expected.isEmpty())
        {
            EXPECT_FALSE (resolved) << c.format << " " << c.stored;
            continue;
        }
        ASSERT_TRUE (resolved) << c.format << " " << c.stored;
        EXPECT_EQ (resolved->fileOrIdentifier, c.expected) << c.format << " " << c.stored;
        EXPECT_EQ (resolved->pluginFormatName, c.format);
    }

    // An LV2 node takes the scanned description, not the file's.
    EXPECT_EQ (resolveNodeDescription (described ("LV2", amp.fileOrIdentifier), vst, known)->name, "Simple Amplifier");

    // Built-in processors go by name to their own format.
    const auto internal = resolveNodeDescription (described ("Internal", "/bin/sh"), vst, known);
    ASSERT_TRUE (internal);
    EXPECT_EQ (internal->name, "Some plug-in");
}
} // namespace
