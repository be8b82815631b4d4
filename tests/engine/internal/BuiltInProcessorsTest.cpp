// The built-in noise reducers and voice changer forward to their process-wide slots; a node's
// audio never runs through another user's reducer and its editor belongs to the node.
#include "../plugins/ComponentPluginsFixture.h"
#include "../plugins/PluginTestSignals.h"
#include "engine/internal/DenoiseEditor.h"
#include "engine/internal/DenoisePlugin.h"
#include "engine/internal/InternalPlugin.h"
#include "engine/internal/InternalPluginFormat.h"
#include "engine/internal/MpEditor.h"
#include "engine/internal/MpPlugin.h"
#include "engine/plugins/NoiseReductionAmount.h"

using namespace zel;

namespace
{
std::unique_ptr<juce::AudioPluginInstance> createNode (const char* name)
{
    InternalPluginFormat format;
    juce::PluginDescription d;
    d.name = juce::String::fromUTF8 (name);
    juce::String error;
    return format.createInstanceFromDescription (d, 48000.0, 480, error);
}

juce::AudioBuffer<float> noiseBlock (int channels, int length)
{
    juce::AudioBuffer<float> buffer (channels, length);
    const auto noise = testsignals::noise (length, 0.1f, 5);
    for (int ch = 0; ch < channels; ++ch)
        buffer.copyFrom (ch, 0, noise.data(), length);
    return buffer;
}

bool equal (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}

juce::Slider& slider (juce::Component& editor, const char* id)
{
    auto* s = dynamic_cast<juce::Slider*> (editor.findChildWithID (id));
    EXPECT_NE (s, nullptr) << id;
    return *s;
}

/** Runs a mono signal through a processor in blocks of 480. */
std::vector<float> runMono (juce::AudioProcessor& processor, const std::vector<float>& input)
{
    std::vector<float> out (input);
    juce::MidiBuffer midi;
    for (size_t start = 0; start + 480 <= out.size(); start += 480)
    {
        float* channel = out.data() + start;
        juce::AudioBuffer<float> piece (&channel, 1, 480);
        processor.processBlock (piece, midi);
    }
    return out;
}

/** Fills voiceChangerInstance with a built product plug-in, the equaliser unless told (nothing
    in the program fills it). */
void fillVoiceChangerSlot (const char* bundle = linuxComponentPluginFiles.equaliser)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, builtCompsFolder().getChildFile (bundle).getFullPathName());
    ASSERT_FALSE (found.isEmpty());
    juce::String error;
    voiceChangerInstance.reset (format.createInstanceFromDescription (*found.getFirst(), 48000.0, 480, error));
    ASSERT_TRUE (voiceChangerInstance) << error;
}

using BuiltInProcessors = ComponentPluginsTest;

TEST_F (BuiltInProcessors, WithItsSlotEmptyANoiseReducerPassesAudioAndSavesAnEmptyState)
{
    auto node = createNode ("降噪B");
    ASSERT_NE (node, nullptr);

    auto buffer = noiseBlock (1, 480);
    const auto original = buffer;
    juce::MidiBuffer midi;
    node->processBlock (buffer, midi);
    EXPECT_TRUE (equal (buffer, original));

    juce::MemoryBlock state;
    node->getStateInformation (state);
    EXPECT_EQ (state.getSize(), 0u);
    EXPECT_EQ (state.toBase64Encoding(), "0.");
}

TEST_F (BuiltInProcessors, NoiseReducerNodesRunTheirSlotsPluginWithItsSettingsOnMonoAudio)
{
    loadBuiltPlugins();
    auto node = createNode ("降噪A");
    ASSERT_NE (node, nullptr);
    // Set on the shared instance after the node made the instance it runs: the settings follow.
    for (int i : {6, 7})
        denoiseInstanceA.getParameter (i)->setValue (1.0f);

    const int length = 48000 * 2;
    const auto noise = testsignals::noise (length, 0.05f, 9);
    const auto out = runMono (*node, noise);
    EXPECT_LT (testsignals::power (out.data(), length / 2, length),
               0.01 * testsignals::power (noise.data(), length / 2, length));
}

TEST_F (BuiltInProcessors, TwoStreamsThroughReducersOfOneKindEachComeOutAsIfAlone)
{
    // The microphone path (the engine's own "降噪D") and a "降噪D" graph node run at once. The
    // reducer buffers whole frames, so one instance fed both streams would hand each a mix.
    loadBuiltPlugins();
    const int length = 48000;
    auto voice = testsignals::speechLikeTone (length, 48000.0);
    const auto hiss = testsignals::noise (length, 0.05f, 21);
    for (int i = 0; i < length; ++i)
        voice[(size_t)i] += hiss[(size_t)i];
    const auto other = testsignals::noise (length, 0.3f, 22);
    setNoiseReductionAmount (80.0f);

    DenoisePluginD alone;
    alone.prepareToPlay (48000.0, 480);
    const auto expected = runMono (alone, voice);
    ASSERT_GT (testsignals::power (expected.data(), 0, length), 0.0);

    DenoisePluginD microphone;
    microphone.prepareToPlay (48000.0, 480);
    auto node = createNode ("降噪D");
    ASSERT_NE (node, nullptr);

    std::vector<float> microphoneOut (voice), nodeOut (other);
    juce::MidiBuffer midi;
    for (int start = 0; start + 480 <= length; start += 480)
    {
        float* m = microphoneOut.data() + start;
        juce::AudioBuffer<float> micPiece (&m, 1, 480);
        microphone.processBlock (micPiece, midi);

        float* n = nodeOut.data() + start;
        juce::AudioBuffer<float> nodePiece (&n, 1, 480);
        node->processBlock (nodePiece, midi);
    }

    EXPECT_EQ (microphoneOut, expected);

    DenoisePluginD nodeAlone;
    nodeAlone.prepareToPlay (48000.0, 480);
    EXPECT_EQ (nodeOut, runMono (nodeAlone, other));
}

TEST_F (BuiltInProcessors, ANoiseReducerNodeReportsItsDelaySoAGraphLinesUpABranchBesideIt)
{
    // Input to output twice: through "降噪A" set to a dry mix, and straight. The reducer's two
    // frames (960 samples at 48 kHz) are reported, so the graph delays the straight branch to
    // match: the output is the input doubled, 960 samples late, with nothing early. Without the
    // report the straight branch arrives first and the two sum to a comb.
    loadBuiltPlugins();
    denoiseInstanceA.getParameter (2)->setValue (0.0f); // mix: dry

    using IO = juce::AudioProcessorGraph::AudioGraphIOProcessor;
    juce::AudioProcessorGraph graph;
    graph.setPlayConfigDetails (1, 1, 48000.0, 128);
    const auto in = graph.addNode (std::make_unique<IO> (IO::audioInputNode))->nodeID;
    const auto out = graph.addNode (std::make_unique<IO> (IO::audioOutputNode))->nodeID;
    auto* reducerNode = graph.addNode (createNode ("降噪A")).get();
    ASSERT_NE (reducerNode, nullptr);
    const auto reducer = reducerNode->nodeID;
    for (const auto& [from, to] : {std::pair{in, reducer}, {reducer, out}, {in, out}})
        ASSERT_TRUE (graph.addConnection ({{from, 0}, {to, 0}}));
    graph.prepareToPlay (48000.0, 128);

    EXPECT_EQ (reducerNode->getProcessor()->getLatencySamples(), 960);
    EXPECT_EQ (graph.getLatencySamples(), 960);

    const int length = 128 * 40;
    const auto input = testsignals::noise (length, 0.1f, 41);
    auto output = input;
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += 128)
    {
        float* channel = output.data() + start;
        juce::AudioBuffer<float> piece (&channel, 1, 128);
        graph.processBlock (piece, midi);
    }

    for (int i = 0; i < length; ++i)
        ASSERT_EQ (output[(size_t)i], i < 960 ? 0.0f : 2.0f * input[(size_t)(i - 960)]) << "sample " << i;
    graph.releaseResources();
}

TEST_F (BuiltInProcessors, EachNodeReportsTheLatencyOfWhatItRuns)
{
    struct Case
    {
        const char* node;
        const char* voiceChanger; // the bundle in the voice changer's slot, or nothing
        int latency;
    };
    const Case cases[]{{"降噪B", nullptr, 960},
                       {"另类变声", nullptr, 0},
                       {"另类变声", linuxComponentPluginFiles.noiseReducer, 960},
                       {"另类变声", linuxComponentPluginFiles.equaliser, 0}};

    loadBuiltPlugins();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.node) + " with " + (c.voiceChanger != nullptr ? c.voiceChanger : "nothing"));
        voiceChangerInstance.reset();
        if (c.voiceChanger != nullptr)
            fillVoiceChangerSlot (c.voiceChanger);
        auto node = createNode (c.node);
        ASSERT_NE (node, nullptr);
        node->prepareToPlay (48000.0, 128);
        EXPECT_EQ (node->getLatencySamples(), c.latency);
        node->releaseResources();
    }
}

TEST_F (BuiltInProcessors, ProcessorsOfOneKindShareOneInstance)
{
    loadBuiltPlugins();
    auto first = createNode ("降噪C");
    auto second = createNode ("降噪C");
    DenoisePluginC direct;

    denoiseInstanceC.getParameter (6)->setValue (0.2f);
    juce::MemoryBlock state;
    first->getStateInformation (state);

    denoiseInstanceC.getParameter (6)->setValue (0.9f);
    second->setStateInformation (state.getData(), (int)state.getSize());
    EXPECT_EQ (denoiseInstanceC.getParameter (6)->getValue(), 0.2f);

    juce::MemoryBlock again;
    direct.getStateInformation (again);
    EXPECT_EQ (again, state);
}

TEST_F (BuiltInProcessors, EditorShowsAndSetsThresholdAndStrengthOfTheSharedInstance)
{
    loadBuiltPlugins();
    denoiseInstanceC.getParameter (6)->setValue (0.35f);
    denoiseInstanceC.getParameter (7)->setValue (0.6f);

    auto node = createNode ("降噪C");
    std::unique_ptr<juce::AudioProcessorEditor> editor (node->createEditor());
    ASSERT_NE (dynamic_cast<DenoiseEditorC*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 250);
    EXPECT_EQ (editor->getHeight(), 130);
    EXPECT_EQ (slider (*editor, "threshold").getValue(), 35.0);
    EXPECT_EQ (slider (*editor, "strength").getValue(), 60.0);

    slider (*editor, "threshold").setValue (70.0, juce::sendNotificationSync);
    slider (*editor, "strength").setValue (20.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (denoiseInstanceC.getParameter (6)->getValue(), 0.7f);
    EXPECT_FLOAT_EQ (denoiseInstanceC.getParameter (7)->getValue(), 0.2f);
}

TEST_F (BuiltInProcessors, EditorOfAnEmptySlotShowsOneHundredAndChangesNothing)
{
    DenoisePluginD processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    EXPECT_EQ (slider (*editor, "threshold").getValue(), 100.0);
    EXPECT_EQ (slider (*editor, "strength").getValue(), 100.0);
    slider (*editor, "strength").setValue (10.0, juce::sendNotificationSync);
    EXPECT_FALSE (denoiseInstanceD);
}

TEST_F (BuiltInProcessors, VoiceChangerPassesAudioAndHasNoEditorWhileItsSlotIsEmpty)
{
    auto node = createNode ("另类变声");
    auto buffer = noiseBlock (2, 480);
    const auto original = buffer;
    juce::MidiBuffer midi;
    node->processBlock (buffer, midi);
    EXPECT_TRUE (equal (buffer, original));
    EXPECT_FALSE (node->hasEditor()) << "a window would open on nothing";
    EXPECT_EQ (node->createEditorIfNeeded(), nullptr);
}

TEST_F (BuiltInProcessors, EachNodesEditorIsItsOwnAndOpensAgainAfterItsWindowClosed)
{
    // A node's window takes the node's editor (createEditorIfNeeded), owns it and deletes it when
    // it closes. Two nodes of one kind never share an editor, and a node whose window closed
    // makes a new one when it opens again. (A plug-in may show one editor at a time: the voice
    // changer's second node then has none to give, and its window shows a generic one.)
    loadBuiltPlugins();
    fillVoiceChangerSlot();

    for (const auto& [name, secondMayHaveNone] : {std::pair{"降噪A", false}, {"另类变声", true}})
    {
        SCOPED_TRACE (name);
        auto first = createNode (name);
        auto second = createNode (name);
        auto& firstNode = dynamic_cast<InternalPlugin&> (*first);
        ASSERT_TRUE (first->hasEditor());

        std::unique_ptr<juce::AudioProcessorEditor> firstWindow (first->createEditorIfNeeded());
        std::unique_ptr<juce::AudioProcessorEditor> secondWindow (second->createEditorIfNeeded());
        ASSERT_NE (firstWindow, nullptr);
        EXPECT_NE (firstWindow.get(), secondWindow.get());
        EXPECT_TRUE (secondWindow != nullptr || secondMayHaveNone);
        EXPECT_EQ (firstWindow->getAudioProcessor(), &firstNode.getInner());
        EXPECT_GT (firstWindow->getWidth(), 0);
        EXPECT_GT (firstWindow->getHeight(), 0);

        firstWindow.reset();
        EXPECT_EQ (first->getActiveEditor(), nullptr);
        firstWindow.reset (first->createEditorIfNeeded());
        ASSERT_NE (firstWindow, nullptr);
        EXPECT_EQ (firstWindow->getAudioProcessor(), &firstNode.getInner());
        EXPECT_EQ (second->getActiveEditor(), secondWindow.get());

        if (auto* framed = dynamic_cast<MpEditor*> (firstWindow.get()))
        {
            EXPECT_EQ (framed->getPluginEditor().getAudioProcessor(), voiceChangerInstance.get());
        }

        firstWindow.reset();
        secondWindow.reset();
        EXPECT_EQ (second->getActiveEditor(), nullptr);
    }
}

TEST_F (BuiltInProcessors, VoiceChangerRunsWhateverFillsItsSlot)
{
    // Nothing in the program fills the slot; any plug-in placed there is run. The equaliser with
    // its 1 kHz band at +24 dB makes the forwarding plain to see.
    fillVoiceChangerSlot();
    voiceChangerInstance.getParameter (7)->setValue (1.0f);

    auto node = createNode ("另类变声");
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    for (int pass = 0; pass < 20; ++pass)
    {
        for (int i = 0; i < 480; ++i)
        {
            const auto v =
                0.01f * (float)std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (pass * 480 + i) / 48000.0);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        node->processBlock (buffer, midi);
    }
    EXPECT_GT (buffer.getMagnitude (0, 0, 480), 0.1f);

    juce::MemoryBlock nodeState, instanceState;
    node->getStateInformation (nodeState);
    voiceChangerInstance->getStateInformation (instanceState);
    EXPECT_EQ (nodeState, instanceState);
}

} // namespace
