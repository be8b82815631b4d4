// The shipped effect presets: zel-effectgen writes exactly "default" and the microphone page's
// thirteen effects, the same bytes on every run and as the build ships them, and each file loads
// as a graph of microphone -> voice effects (set to its preset) -> output.
#include "common/PluginStateBlock.h"
#include "engine/graph/PluginGraph.h"
#include "engine/internal/InternalPluginFormat.h"
#include "voice_effects/VoiceEffectParameters.h"
#include "voice_effects/VoiceEffectPresets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

using namespace zel;

namespace
{
// The name serves as both source and destination of the copy in SetUp, so the temporary program
// folder holds the bundle under the same path as the build does.
constexpr const char* bundleName = "ZEL Voice Effects.vst3";

/** Runs the generator on a program folder; its exit code (-1 when it did not run). */
int runGenerator (const juce::File& programFolder)
{
    juce::ChildProcess child;
    // Passing the command as an array keeps a folder path with spaces as one argument.
    if (!child.start (juce::StringArray{ZEL_EFFECTGEN, programFolder.getFullPathName()}))
        return -1;
    // Reading blocks until the generator closes its output. It must come before the wait: a child
    // that fills the pipe with nobody reading would stall and never exit. The 60 s limit therefore
    // counts from the end of the output, not from the start.
    child.readAllProcessOutput();
    return child.waitForProcessToFinish (60000) ? (int)child.getExitCode() : -1;
}

/** Every file under the folder, by path relative to it. */
std::map<juce::String, juce::MemoryBlock> filesIn (const juce::File& folder)
{
    // Keyed by relative path, so two snapshots compare equal with == whenever names and bytes
    // agree, whatever order the directory iterator returns or where the folders lie.
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock bytes;
        entry.getFile().loadFileAsData (bytes);
        files[entry.getFile().getRelativePathFrom (folder)] = bytes;
    }
    return files;
}

// Gives each test its own program folder, freshly filled by one generator run, with the result
// kept in memory as `files`. A failed ASSERT in SetUp keeps the test body from running, so the
// tests can rely on the folder being complete.
class ShippedEffectPresets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto built = juce::File (ZEL_BIN_DIR).getChildFile ("vst").getChildFile (bundleName);
        ASSERT_TRUE (built.isDirectory()) << built.getFullPathName();
        ASSERT_TRUE (built.copyDirectoryTo (vst.getChildFile (bundleName)));
        ASSERT_EQ (runGenerator (folder.getFile()), 0);
        files = filesIn (effect);
    }

    // Must stay declared before `vst` and `effect`, whose initialisers use it: members are
    // initialised in declaration order. TemporaryFile only picks an unused path; the copy in SetUp
    // creates the folder there.
    const juce::TemporaryFile folder;
    const juce::File vst = folder.getFile().getChildFile ("vst");
    const juce::File effect = folder.getFile().getChildFile ("effect");
    // The first run's output, which later runs and the build's own files are compared with.
    std::map<juce::String, juce::MemoryBlock> files;
};

TEST_F (ShippedEffectPresets, AreDefaultAndTheThirteenEffectsOfTheMicrophonePage)
{
    // The names the microphone page asks for, literally.
    const std::vector<std::string> expected{
        "default.efx",       "原声/纯原声.efx",   "唱歌/唱歌主持.efx",   "唱歌/唱歌电音.efx", "唱歌/低音磁性.efx",
        "唱歌/强烈电音.efx", "唱歌/压声喊麦.efx", "唱歌/变年轻一点.efx", "变声/男变女.efx",   "变声/女变男.efx",
        "变声/电话效果.efx", "变声/怪兽.efx",     "变声/小黄人.efx",     "变声/魔音效果.efx"};
    std::vector<std::string> written, wanted = expected;
    for (const auto& [path, bytes] : files)
        written.push_back (path.toStdString());
    // Both lists are sorted as std::string, so only the set of names counts, not the order above
    // or the map's juce::String order. A missing, extra or renamed file fails.
    std::sort (written.begin(), written.end());
    std::sort (wanted.begin(), wanted.end());
    EXPECT_EQ (written, wanted);
}

TEST_F (ShippedEffectPresets, AreTheSameBytesOnEveryRunAndAsTheBuildShipsThem)
{
    // Runs over the folder that already holds the first run's files, so the snapshot in `files` is
    // the only record of what that run wrote.
    ASSERT_EQ (runGenerator (folder.getFile()), 0);
    EXPECT_TRUE (filesIn (effect) == files) << "a second run wrote different files";

    const auto shipped = juce::File (ZEL_BIN_DIR).getChildFile ("effect");
    for (const auto& [path, bytes] : files)
    {
        juce::MemoryBlock built;
        // A file that cannot be read fails like one with other bytes, because the comparison is
        // reached only after a successful load.
        EXPECT_TRUE (shipped.getChildFile (path).loadFileAsData (built) && built == bytes)
            << path << " in " << shipped.getFullPathName() << " differs from the generator's";
    }
}

TEST_F (ShippedEffectPresets, EachLoadsAsTheMicrophoneThroughTheVoiceEffectsSetToItsPreset)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new InternalPluginFormat());
    const juce::KnownPluginList known;

    // "default" is paired with default-constructed settings; the others take theirs from the
    // preset table. Category and display name form the path, as in 变声 + / + 男变女, which gives
    // 变声/男变女.efx.
    std::vector<std::pair<juce::String, zeldsp::VoiceEffectSettings>> cases{{"default", {}}};
    for (const auto& preset : voiceeffects::voiceEffectPresets())
        cases.push_back ({juce::String::fromUTF8 (preset.category) + "/" + juce::String::fromUTF8 (preset.displayName),
                          preset.settings});

    for (const auto& [name, settings] : cases)
    {
        SCOPED_TRACE (name);
        // A new document for each case, so no node or parameter value carries over from the preset
        // before.
        PluginGraph document (formats, known, vst);
        ASSERT_TRUE (document.loadDocument (effect.getChildFile (name + ".efx")).wasOk());

        std::map<juce::String, juce::AudioProcessorGraph::NodeID> nodes;
        juce::AudioPluginInstance* effects = nullptr;
        for (auto* node : document.graph().getNodes())
        {
            auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor());
            ASSERT_NE (plugin, nullptr);
            // Keyed by the description's name, because node IDs are only known after loading; the
            // connections below are built from these IDs.
            nodes[plugin->getPluginDescription().name] = node->nodeID;
            if (plugin->getPluginDescription().pluginFormatName == "VST3")
                effects = plugin;
        }
        ASSERT_EQ (nodes.size(), 3u);
        ASSERT_NE (effects, nullptr);
        EXPECT_EQ (effects->getName(), "ZEL Voice Effects");
        const auto in = nodes.at (juce::String::fromUTF8 ("麦克风声音"));
        const auto out = nodes.at (juce::String::fromUTF8 ("输出到播放或录音"));
        const auto fx = nodes.at ("ZEL Voice Effects");

        // The microphone (the engine's first input channel) into both plug-in inputs, each
        // plug-in output to its own output channel.
        using C = juce::AudioProcessorGraph::Connection;
        std::vector<C> wantedConnections{
            {{in, 0}, {fx, 0}}, {{in, 0}, {fx, 1}}, {{fx, 0}, {out, 0}}, {{fx, 1}, {out, 1}}};
        auto connections = document.graph().getConnections();
        // The order of connections has no meaning, so both lists are sorted and compared as sets.
        std::sort (wantedConnections.begin(), wantedConnections.end());
        std::sort (connections.begin(), connections.end());
        EXPECT_EQ (connections, wantedConnections);

        // The processor's own state block (what its audio follows), inside the host's state.
        juce::MemoryBlock hostState;
        effects->getStateInformation (hostState);
        const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int)hostState.getSize());
        ASSERT_NE (head, nullptr);
        auto* component = head->getChildByName ("IComponent");
        ASSERT_NE (component, nullptr);
        juce::MemoryBlock block;
        // This is MemoryBlock's own text form, with the byte count in front, so it needs this
        // decoder and not a standard base64 one.
        ASSERT_TRUE (block.fromBase64Encoding (component->getAllSubText()));
        // The plug-in's block, then the framework's own data.
        ASSERT_GE (block.getSize(), zelstate::valuesOffset);
        const auto count = juce::ByteOrder::littleEndianInt ((const char*)block.getData() + zelstate::countOffset);
        // Cuts the block after header and `count` values, dropping the framework's data behind
        // them. The minimum keeps the span inside the block if the count claims more values than
        // are there.
        const auto length = juce::jmin (block.getSize(), zelstate::valuesOffset + count * zelstate::valueSize);
        const auto state =
            zelstate::decode (zelstate::voiceEffectsTag, std::span ((const std::byte*)block.getData(), length));
        ASSERT_TRUE (state.has_value());

        const auto values = voiceeffects::toNormalised (settings);
        // Fatal, since the loop indexes both lists up to values.size().
        ASSERT_EQ (state->count, values.size());
        // Index i must mean the same parameter in the saved state, in toNormalised and in the
        // hosted plug-in's list. Checking both the state and the live value shows that the preset
        // reached the processor and that the host reports it too.
        for (size_t i = 0; i < values.size(); ++i)
        {
            EXPECT_NEAR (state->values[i], values[i], 1.0e-6) << effects->getParameters()[(int)i]->getName (64);
            EXPECT_NEAR (effects->getParameters()[(int)i]->getValue(), values[i], 1.0e-6)
                << effects->getParameters()[(int)i]->getName (64);
        }

        // Laid out top to bottom: input, effects, output.
        EXPECT_LT (document.getNodePosition (in).y, document.getNodePosition (fx).y);
        // y grows downwards, and the comparison is strict, so nodes at equal height fail.
        EXPECT_LT (document.getNodePosition (fx).y, document.getNodePosition (out).y);
    }
}
} // namespace
