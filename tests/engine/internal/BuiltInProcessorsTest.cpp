// The built-in noise reducers and voice changer forward to their process-wide slots.
#include "../plugins/ComponentPluginsFixture.h"
#include "../plugins/PluginTestSignals.h"
#include "engine/internal/DenoiseEditor.h"
#include "engine/internal/DenoisePlugin.h"
#include "engine/internal/InternalPluginFormat.h"
#include "engine/internal/MpPlugin.h"
#include "engine/plugins/NoiseReductionAmount.h"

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

TEST_F (BuiltInProcessors, NoiseReducerNodesRunTheirSlotsInstanceOnMonoAudio)
{
    loadBuiltPlugins();
    auto node = createNode ("降噪A");
    ASSERT_NE (node, nullptr);
    for (int i : {6, 7})
        denoiseInstanceA.getParameter (i)->setValue (1.0f);

    const int length = 48000 * 2;
    const auto noise = testsignals::noise (length, 0.05f, 9);
    std::vector<float> out (noise);
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += 480)
    {
        float* channel = out.data() + start;
        juce::AudioBuffer<float> piece (&channel, 1, 480);
        node->processBlock (piece, midi);
    }
    EXPECT_LT (testsignals::power (out.data(), length / 2, length),
               0.01 * testsignals::power (noise.data(), length / 2, length));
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
    EXPECT_TRUE (node->hasEditor());
    EXPECT_EQ (std::unique_ptr<juce::AudioProcessorEditor> (node->createEditor()), nullptr);
}

TEST_F (BuiltInProcessors, VoiceChangerRunsWhateverFillsItsSlot)
{
    // Nothing in the program fills the slot; any plug-in placed there is run. The equaliser with
    // its 1 kHz band at +24 dB makes the forwarding plain to see.
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (
        found, builtCompsFolder().getChildFile (linuxComponentPluginFiles.equaliser).getFullPathName());
    ASSERT_FALSE (found.isEmpty());
    juce::String error;
    voiceChangerInstance.reset (format.createInstanceFromDescription (*found.getFirst(), 48000.0, 480, error));
    ASSERT_TRUE (voiceChangerInstance) << error;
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
