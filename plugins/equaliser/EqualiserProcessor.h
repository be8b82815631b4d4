// The 15-band equaliser plug-in.
#pragma once

#include "../common/NormalisedParameter.h"
#include "../dsp/GraphicEqualiser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

/** Parameters 0..14 are the band gains, band i at GraphicEqualiser::centreFrequencies[i], with
    the normalised value (gain + 24) / 48 (0.5 is flat). Mono or stereo, input and output alike.
    The state block holds the 15 normalised values (common/PluginStateBlock.h). */
class EqualiserProcessor : public juce::AudioProcessor
{
public:
    // Taken from the signal path, so the parameter count and the gain array passed to the
    // equaliser have the same size.
    static constexpr int numBands = zeldsp::GraphicEqualiser::numBands;

    EqualiserProcessor();

    // Not clamped. The range of -24 to +24 dB is written out here, while the parameters take
    // theirs from GraphicEqualiser, so both must change together. +12 dB gives 36 / 48 = 0.75.
    static float gainToValue (float gainDb) noexcept { return (gainDb + 24.0f) / 48.0f; }
    // The inverse of gainToValue: 0.75 gives 36 - 24 = +12 dB.
    static float valueToGain (float value) noexcept { return value * 48.0f - 24.0f; }

    // The index is not checked and must lie in 0..numBands - 1.
    NormalisedParameter& getBand (int band) const { return *bands[(size_t)band]; }

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    double getTailLengthSeconds() const override { return 0.1; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

private:
    // Not owned: the base class holds the parameters after addParameter. The constructor fills
    // every entry.
    std::array<NormalisedParameter*, numBands> bands{};
    // The normalised values behind the equaliser's present gains, meaningful only while
    // coefficientsValid is true.
    std::array<float, numBands> appliedValues{};
    // False until the first block after prepareToPlay; it also makes that block jump to its gains
    // instead of gliding.
    bool coefficientsValid = false;
    zeldsp::GraphicEqualiser equaliser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqualiserProcessor)
};
