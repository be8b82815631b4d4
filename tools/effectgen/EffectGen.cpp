// zel-effectgen <program folder>
//
// Writes the shipped effect presets into <program folder>/effect: "default.efx" and one file per
// voice effect of the microphone page, "<category>/<name>.efx", in the page's order (the effects
// page lists categories and presets oldest first). Each is an effect graph document:
//
//     microphone -> voice effects (the preset's settings) -> output to playback or recording
//
// The engine hands the graphs the microphone on their first input channel, so it feeds both of
// the plug-in's inputs and each plug-in output goes to its own output channel. The engine runs
// the noise reducer on the microphone before the graph, so no preset holds a reducer node of
// its own. "default", what plays before the microphone page makes its choice, is the plain
// voice: the same graph as "原声/纯原声", so the page's first choice changes nothing audible.
//
// The plug-in comes from <program folder>/vst and gives each node its state. The files are the
// same bytes on every run: the plug-in node names its bundle by its file name (all a file may
// name, see NodeFileRule.h) and carries no file times. A file that already holds those bytes is
// left alone, so its creation time, and with it the presets' order, stays.
#include "base/AtomicFile.h"
#include "engine/graph/EffectGraphFile.h"
#include "engine/graph/PluginGraph.h"
#include "engine/internal/InternalPluginFormat.h"
#include "voice_effects/VoiceEffectParameters.h"
#include "voice_effects/VoiceEffectPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
using NodeID = juce::AudioProcessorGraph::NodeID;

constexpr const char* bundleName = "ZEL Voice Effects.vst3";
constexpr double rate = 48000.0;
constexpr int block = 480;

/** One preset file: where it goes and what the plug-in is set to. */
struct PresetFile
{
    juce::String path; // under "effect"
    zeldsp::VoiceEffectSettings settings;
};

juce::Array<PresetFile> presetFiles()
{
    juce::Array<PresetFile> files;
    files.add ({"default.efx", {}});
    for (const auto& preset : voiceeffects::voiceEffectPresets())
        files.add (
            {juce::String::fromUTF8 (preset.category) + "/" + juce::String::fromUTF8 (preset.displayName) + ".efx",
             preset.settings});
    return files;
}

class Generator
{
public:
    Generator (const juce::File& programFolder)
        : pluginFolder (programFolder.getChildFile ("vst")), effectFolder (programFolder.getChildFile ("effect"))
    {
        formats.addFormat (new juce::VST3PluginFormat());
        formats.addFormat (new zel::InternalPluginFormat());
    }

    bool run()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat().findAllTypesForFile (found, pluginFolder.getChildFile (bundleName).getFullPathName());
        if (found.isEmpty())
            return fail ("no voice-effects plug-in in " + pluginFolder.getFullPathName());
        voiceEffects = *found.getFirst();

        for (const auto& preset : presetFiles())
            if (!write (preset))
                return false;
        return true;
    }

private:
    bool fail (const juce::String& message)
    {
        std::fprintf (stderr, "zel-effectgen: %s\n", message.toRawUTF8());
        return false;
    }

    std::unique_ptr<juce::AudioPluginInstance> create (const juce::PluginDescription& description)
    {
        juce::String error;
        auto instance = formats.createPluginInstance (description, rate, block, error);
        if (instance == nullptr)
            fail ("cannot create " + description.name + ": " + error);
        return instance;
    }

    bool write (const PresetFile& preset)
    {
        zel::PluginGraph document (formats, known, pluginFolder);
        auto& graph = document.graph();
        graph.clear();

        const auto internal = zel::InternalPluginFormat().getAllTypes();
        auto input = create (internal[0]);
        auto output = create (internal[1]);
        auto effects = create (voiceEffects);
        if (input == nullptr || output == nullptr || effects == nullptr)
            return false;

        // A hosted VST3 plug-in's processor hears of parameter changes only in its next block;
        // until then the state it writes still holds the old values.
        const auto values = voiceeffects::toNormalised (preset.settings);
        for (size_t i = 0; i < values.size(); ++i)
            effects->getParameters()[(int)i]->setValue (values[i]);
        effects->prepareToPlay (rate, block);
        juce::AudioBuffer<float> silence (2, block);
        silence.clear();
        juce::MidiBuffer midi;
        effects->processBlock (silence, midi);
        effects->releaseResources();

        // Top to bottom, as the graph editor shows a chain.
        const NodeID in{1}, out{2}, fx{3};
        struct Placed
        {
            NodeID id;
            std::unique_ptr<juce::AudioPluginInstance> processor;
            double x, y;
        };
        Placed nodes[] = {{in, std::move (input), 0.5, 0.1},
                          {out, std::move (output), 0.5, 0.9},
                          {fx, std::move (effects), 0.5, 0.5}};
        for (auto& node : nodes)
        {
            auto added = graph.addNode (std::move (node.processor), node.id);
            if (added == nullptr)
                return fail ("the graph refused a node");
            document.setNodePosition (node.id, {node.x, node.y});
        }

        const std::pair<juce::AudioProcessorGraph::NodeAndChannel, juce::AudioProcessorGraph::NodeAndChannel> links[] =
            {{{in, 0}, {fx, 0}}, {{in, 0}, {fx, 1}}, {{fx, 0}, {out, 0}}, {{fx, 1}, {out, 1}}};
        for (const auto& [source, destination] : links)
            if (!graph.addConnection ({source, destination}))
                return fail ("the graph refused a connection");

        auto xml = document.createXml();
        for (auto* filter : xml->getChildWithTagNameIterator ("FILTER"))
            if (auto* plugin = filter->getChildByName ("PLUGIN");
                plugin != nullptr && plugin->getStringAttribute ("format") == "VST3")
            {
                plugin->setAttribute ("file", bundleName);
                plugin->setAttribute ("fileTime", "0");
                plugin->setAttribute ("infoUpdateTime", "0");
            }

        const auto bytes = zel::EffectGraphFile::encode (*xml);
        const auto file = effectFolder.getChildFile (preset.path);
        juce::MemoryBlock existing;
        if (file.existsAsFile() && file.loadFileAsData (existing) && existing == bytes)
            return true;

        if (!file.getParentDirectory().createDirectory())
            return fail ("cannot create " + file.getParentDirectory().getFullPathName());
        const auto result = zel::replaceFileAtomically (file, bytes);
        if (result.failed())
            return fail (file.getFullPathName() + ": " + result.getErrorMessage());
        return true;
    }

    const juce::File pluginFolder, effectFolder;
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    juce::PluginDescription voiceEffects;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: zel-effectgen <program folder>\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto programFolder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    return Generator (programFolder).run() ? 0 : 1;
}
