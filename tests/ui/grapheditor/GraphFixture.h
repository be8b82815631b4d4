// A private home (for the settings store) and a program folder with "effect", "vst" and an empty
// plug-in list, so that nothing scans; and a listener that keeps the messages it gets.
#pragma once

#include "base/MyMessage.h"
#include "base/SettingsStore.h"
#include "engine/graph/PluginGraph.h"
#include "engine/internal/InternalPluginFormat.h"

#include "tests/support/PumpUntil.h"
#include "tests/support/QuietXErrors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace zeltest
{

inline juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

/** Keeps every MyMessage posted to it as (code, text), and its first argument. */
struct RecordingListener : juce::MessageListener
{
    void handleMessage (const juce::Message& message) override
    {
        if (const auto* m = dynamic_cast<const zel::MyMessage*> (&message))
        {
            received.emplace_back (m->code, m->text1);
            firstArguments.push_back (m->args[0]);
        }
    }
    std::vector<std::pair<int, juce::String>> received;
    std::vector<int> firstArguments;
};

class GraphFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* v = std::getenv ("HOME"))
            savedHome = v;
        home = juce::File::createTempFile ("zel-graph-home");
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        folder = home.getChildFile ("program");
        for (auto* sub : {"effect", "vst", "setting"})
            ASSERT_TRUE (folder.getChildFile (sub).createDirectory());
        ASSERT_TRUE (folder.getChildFile ("setting/plugin-list.xml").replaceWithText ("<KNOWNPLUGINS/>\n"));

        properties = std::make_unique<juce::ApplicationProperties>();
        properties->setStorageParameters (zel::SettingsStore::makeOptions());
        zel::SettingsStore::setCurrent (properties.get());
    }

    void TearDown() override
    {
        zel::SettingsStore::setCurrent (nullptr);
        properties.reset();
        if (savedHome)
            ::setenv ("HOME", savedHome->c_str(), 1);
        home.deleteRecursively();
    }

    juce::File effects() const { return folder.getChildFile ("effect"); }
    juce::PropertiesFile& store() { return *zel::SettingsStore::userSettings(); }

    /** Writes effect/<address>.efx: the input node to `extra` built-in processors (by table index)
        in a chain to the output node, left channel to both outputs at the end. */
    void writePreset (const juce::String& address, std::vector<int> extra)
    {
        juce::AudioPluginFormatManager formats;
        formats.addFormat (new zel::InternalPluginFormat());
        juce::KnownPluginList known;
        zel::PluginGraph document (formats, known, folder.getChildFile ("vst"));
        const auto types = zel::InternalPluginFormat().getAllTypes();
        for (auto index : extra)
            document.addPlugin (types[index], {0.5, 0.5});
        ASSERT_TRUE (pumpUntil ([&] { return document.graph().getNodes().size() == (int)extra.size() + 2; }));
        using NodeID = juce::AudioProcessorGraph::NodeID;
        juce::uint32 previous = 1;
        for (juce::uint32 id = 3; id < 3 + extra.size(); ++id)
        {
            document.graph().addConnection ({{NodeID (previous), 0}, {NodeID (id), 0}});
            previous = id;
        }
        document.graph().addConnection ({{NodeID (previous), 0}, {NodeID (2), 0}});
        document.graph().addConnection ({{NodeID (previous), 0}, {NodeID (2), 1}});
        ASSERT_TRUE (document.saveDocument (effects().getChildFile (address + ".efx")).wasOk());
    }

    std::optional<std::string> savedHome;
    juce::File home, folder;
    std::unique_ptr<juce::ApplicationProperties> properties;
    const QuietXErrors quietX;
};

} // namespace zeltest
