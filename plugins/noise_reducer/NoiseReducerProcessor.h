// The voice noise reducer plug-in.
#pragma once

#include "../common/NormalisedParameter.h"
#include "../dsp/VoiceNoiseReducer.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Parameters, all normalised 0..1:
      0 reduction on/off, 1 output gain (-12..+12 dB), 2 mix (dry..processed), 3 80 Hz low cut,
      4 automatic gain on/off, 5 automatic gain level, 6 threshold, 7 strength.
    Threshold and strength: larger is stronger. Every channel is processed on its own, so a mono
    signal on channel 0 comes out the same whatever channel 1 carries. All state lives in the
    instance; several instances in one process are independent. The state block holds the 8
    normalised values (common/PluginStateBlock.h). */
class NoiseReducerProcessor : public juce::AudioProcessor
{
public:
    enum ParameterIndex
    {
        reductionOn = 0,
        outputGain,
        mix,
        lowCut,
        autoGain,
        autoGainLevel,
        threshold,
        strength,
        numParameters
    };

    NoiseReducerProcessor();

    NormalisedParameter& getParameterAt (int index) const { return *parameters[(size_t)index]; }

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void reset() override { reducer.reset(); }
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    double getTailLengthSeconds() const override { return 0.05; }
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
    void run (juce::AudioBuffer<float>&, bool bypassed);

    std::array<NormalisedParameter*, numParameters> parameters{};
    zeldsp::VoiceNoiseReducer reducer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoiseReducerProcessor)
};
