// The host path with code nobody here wrote: the LV2 example amplifier that Debian's
// lv2-examples package ships, loaded and run through JUCE's LV2 hosting.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
constexpr const char* amplifierUri = "http://lv2plug.in/plugins/eg-amp";

TEST (ThirdPartyPlugin, Lv2AmplifierLoadsAndAppliesItsGain)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, amplifierUri);
    if (found.isEmpty())
        GTEST_SKIP() << "the LV2 example plug-ins are not installed (Debian package lv2-examples)";

    juce::String error;
    auto amplifier = format.createInstanceFromDescription (*found.getFirst(), 48000.0, 256, error);
    ASSERT_NE (amplifier, nullptr) << error;
    EXPECT_EQ (amplifier->getTotalNumInputChannels(), 1);
    EXPECT_EQ (amplifier->getTotalNumOutputChannels(), 1);

    juce::AudioProcessorParameter* gain = nullptr;
    for (auto* p : amplifier->getParameters())
        if (p->getName (32) == "Gain")
            gain = p;
    ASSERT_NE (gain, nullptr);

    // The port runs from -90 to +24 dB; -6.0206 dB halves the signal.
    amplifier->prepareToPlay (48000.0, 256);
    gain->setValue ((float)((-6.0206 + 90.0) / 114.0));

    juce::AudioBuffer<float> buffer (1, 256);
    juce::MidiBuffer midi;
    for (int pass = 0; pass < 2; ++pass) // the new gain reaches the plug-in with the first block
    {
        for (int i = 0; i < 256; ++i)
            buffer.setSample (0, i, 0.8f);
        amplifier->processBlock (buffer, midi);
    }
    EXPECT_NEAR (buffer.getSample (0, 255), 0.4f, 0.01f);

    amplifier->releaseResources();
}

} // namespace
