// The voice-effects plug-in.
#pragma once

#include "../common/NormalisedParameter.h"
#include "../dsp/VoiceEffects.h"
#include "VoiceEffectParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

/** Parameters, all normalised 0..1, in the order of voiceeffects::ParameterIndex (names, ranges
    and units in VoiceEffectParameters.cpp). Bypass is the host's bypass parameter; bypassed, the
    voice still goes through the plug-in's delay, so the reported latency holds. Mono or stereo,
    input and output alike. The state block holds the 15 normalised values
    (common/PluginStateBlock.h).

    Latency: set at every prepare from the settings then, 0 without a pitch or formant shift
    (and announced between plays, as a stored state or release leaves the settings, for hosts
    that read it before they prepare); a shift turned on later
   raises it once, reported from the signal path's builder thread (zeldsp::VoiceEffects explains why). A host running
   offline lets the pitch shifter's worker keep up instead of hearing silence. */
class VoiceEffectsProcessor : public juce::AudioProcessor
{
public:
    VoiceEffectsProcessor();
    ~VoiceEffectsProcessor() override;

    NormalisedParameter& getParameterAt (int index) const { return *parameters[(size_t)index]; }

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    double getTailLengthSeconds() const override { return 3.0; }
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
    zeldsp::VoiceEffects::Settings currentSettings() const;
    void announceLatency();

    std::array<NormalisedParameter*, voiceeffects::numParameters> parameters{};
    zeldsp::VoiceEffects effects;
    bool prepared = false;
    double preparedRate = 0.0; // the last rate it was prepared at: one it really plays

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceEffectsProcessor)
};
