// The "Internal" plug-in format: its table, descriptions and instance creation.
#include "engine/internal/InternalPluginFormat.h"
#include "engine/internal/DenoisePlugin.h"
#include "engine/internal/GraphIOProcessor.h"
#include "engine/internal/InternalPlugin.h"
#include "engine/internal/MpPlugin.h"

#include <gtest/gtest.h>

using namespace zel;

namespace
{
// The names are Chinese text held as UTF-8 bytes, while juce::String's plain char constructor
// takes ASCII only, so each literal is decoded here before it is compared or looked up.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// Fills in nothing but the name, so a successful creation shows that the name alone selects the
// processor. The error string is the caller's, which lets a test check both the result and the
// message.
std::unique_ptr<juce::AudioPluginInstance> create (InternalPluginFormat& format, const juce::String& name,
                                                   juce::String& error)
{
    juce::PluginDescription d;
    d.name = name;
    return format.createInstanceFromDescription (d, 48000.0, 512, error);
}

TEST (InternalPluginFormat, ListsTheSevenProcessorsInTableOrder)
{
    InternalPluginFormat format;
    const auto& types = format.getAllTypes();
    ASSERT_EQ (types.size(), 7);

    // The order matters beyond this loop: the checks below pick entries by index, with 0 and 1 the
    // graph's input and output, 2 to 5 the noise reducers and 6 the voice changer.
    const char* names[] = {"麦克风声音", "输出到播放或录音", "降噪A", "降噪B", "降噪C", "降噪D", "另类变声"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (types[i].name, utf8 (names[i])) << i;

    for (int i : {0, 1})
    {
        EXPECT_EQ (types[i].pluginFormatName, "Internal");
        EXPECT_EQ (types[i].category, "I/O devices");
        EXPECT_EQ (types[i].manufacturerName, "JUCE");
        EXPECT_EQ (types[i].version, "1.0");
        EXPECT_FALSE (types[i].isInstrument);
    }

    for (int i = 2; i < 7; ++i)
    {
        // Only the last entry, the voice changer, is stereo; the four reducers at 2 to 5 are mono.
        const auto channels = i == 6 ? 2 : 1;
        EXPECT_EQ (types[i].descriptiveName, types[i].name);
        EXPECT_EQ (types[i].pluginFormatName, "Internal");
        EXPECT_EQ (types[i].category, "Effect");
        EXPECT_EQ (types[i].manufacturerName, "JUCE");
        EXPECT_EQ (types[i].version, "1.0.0");
        EXPECT_EQ (types[i].fileOrIdentifier, types[i].name);
        EXPECT_FALSE (types[i].isInstrument);
        EXPECT_EQ (types[i].numInputChannels, channels) << i;
        EXPECT_EQ (types[i].numOutputChannels, channels) << i;
    }
}

TEST (InternalPluginFormat, UidIsTheThirtyOneMultiplierHashOfTheNameInUnsigned32Bit)
{
    InternalPluginFormat format;
    const auto& types = format.getAllTypes();

    // 降 U+964D, 噪 U+566A, A U+0041.
    const uint32_t expected = (0x964Du * 31u + 0x566Au) * 31u + 0x41u;
    // Worked through, 38477 * 31 + 22122 = 1214909, and 1214909 * 31 + 65 = 37662244. Three
    // characters stay below 2^32, so this value alone would not show how overflow is handled.
    EXPECT_EQ (types[2].uniqueId, (int32_t)expected);
    EXPECT_EQ (types[2].deprecatedUid, (int32_t)expected);

    // A name long enough to wrap around: the value must still be the wrapped one, on every entry.
    for (const auto& type : types)
    {
        // Unsigned arithmetic wraps modulo 2^32, where signed overflow would be undefined. The
        // five characters of the input's name already wrap: the first is multiplied by 31 four
        // times, 40614 * 923521, which is far above 2^32.
        uint32_t h = 0;
        // The pointer steps by whole characters, not UTF-8 bytes, so each Chinese character enters
        // the hash once as its code point.
        for (auto p = type.name.getCharPointer(); !p.isEmpty();)
            h = h * 31u + (uint32_t)p.getAndAdvance();
        EXPECT_EQ (type.uniqueId, (int32_t)h) << type.name;
    }
}

TEST (InternalPluginFormat, AnswersAsAFormatThatNeedsNoScanning)
{
    InternalPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, "/anything");
    EXPECT_TRUE (found.isEmpty());
    EXPECT_EQ (format.getName(), "Internal");
    EXPECT_TRUE (format.fileMightContainThisPluginType ("x"));
    EXPECT_EQ (format.getNameOfPluginFromIdentifier ("abc"), "abc");
    // The descriptions passed here are empty, so these answers cannot rest on a file or a name in
    // them.
    EXPECT_FALSE (format.pluginNeedsRescanning ({}));
    EXPECT_TRUE (format.doesPluginStillExist ({}));
    EXPECT_FALSE (format.canScanForPlugins());
    EXPECT_TRUE (format.isTrivialToScan());
    EXPECT_TRUE (format.searchPathsForPlugins ({}, true, false).isEmpty());
    EXPECT_EQ (format.getDefaultLocationsToSearch().getNumPaths(), 0);
    EXPECT_FALSE (format.requiresUnblockedMessageThreadDuringCreation ({}));
}

TEST (InternalPluginFormat, CreatesByNameIgnoringCase)
{
    InternalPluginFormat format;
    juce::String error;
    // The table spells this name with a capital A; the lower-case letter must still find it.
    auto instance = create (format, utf8 ("降噪a"), error);
    ASSERT_NE (instance, nullptr);
    EXPECT_TRUE (error.isEmpty());

    // A reducer comes back inside an InternalPlugin, so the concrete type has to be checked on the
    // inner processor, which must also have received the sample rate given at creation.
    auto* wrapper = dynamic_cast<InternalPlugin*> (instance.get());
    ASSERT_NE (wrapper, nullptr);
    EXPECT_NE (dynamic_cast<DenoisePluginA*> (&wrapper->getInner()), nullptr);
    EXPECT_EQ (wrapper->getInner().getSampleRate(), 48000.0);
    EXPECT_EQ (instance->getTotalNumInputChannels(), 1);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
}

TEST (InternalPluginFormat, AnUnknownNameFails)
{
    InternalPluginFormat format;
    juce::String error;
    EXPECT_EQ (create (format, "Surround", error), nullptr);
    // A failed creation is a null result together with this exact text.
    EXPECT_EQ (error, "Invalid internal plugin name");
}

TEST (InternalPluginFormat, GraphNodesCarryTheProgramsNames)
{
    InternalPluginFormat format;
    juce::String error;
    auto input = create (format, utf8 ("麦克风声音"), error);
    auto output = create (format, utf8 ("输出到播放或录音"), error);
    ASSERT_NE (input, nullptr);
    ASSERT_NE (output, nullptr);

    using IO = juce::AudioProcessorGraph::AudioGraphIOProcessor;
    // Unlike the reducers, the two graph ends are not wrapped: the instance itself must be JUCE's
    // I/O processor. A cast to a reference throws if it is not, so no null pointer is used.
    EXPECT_EQ (dynamic_cast<IO&> (*input).getType(), IO::audioInputNode);
    EXPECT_EQ (dynamic_cast<IO&> (*output).getType(), IO::audioOutputNode);
    EXPECT_EQ (GraphIOProcessor (IO::midiInputNode).getName(), "MIDI Input");

    // Placed in a graph they are still found and named as the program's.
    juce::AudioProcessorGraph graph;
    // The graph takes ownership and leaves input null, so the processor is reached through the
    // node from here on.
    auto node = graph.addNode (std::move (input));
    EXPECT_EQ (node->getProcessor()->getName(), utf8 ("麦克风声音"));
}

TEST (InternalPluginFormat, TheVoiceChangerIsStereo)
{
    InternalPluginFormat format;
    juce::String error;
    auto instance = create (format, utf8 ("另类变声"), error);
    ASSERT_NE (instance, nullptr);
    // Both counts are two even with the slot empty, so they do not come from a plug-in in it.
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (instance->hasEditor()) << "nothing fills its slot, so it has no editor to show";
}

} // namespace
