// The four built-in noise reducers, "降噪A" to "降噪D". They process nothing themselves: each
// forwards to its process-wide noise-reducer instance.
#pragma once

#include "../plugins/PluginSlot.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** One mono input bus "Input" and one mono output bus "Output". All processors of one kind share
    their slot's instance; with the slot empty, audio passes unchanged and the state is empty. */
class DenoisePlugin : public juce::AudioProcessor
{
public:
    DenoisePlugin (PluginSlot& instanceSlot, juce::String processorName);

    PluginSlot& getSlot() const noexcept { return slot; }

    const juce::String getName() const override { return name; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    bool hasEditor() const override { return true; }

    double getTailLengthSeconds() const override { return 0.0; }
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
    PluginSlot& slot;
    const juce::String name;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DenoisePlugin)
};

class DenoisePluginA : public DenoisePlugin
{
public:
    DenoisePluginA();
    juce::AudioProcessorEditor* createEditor() override;
};

class DenoisePluginB : public DenoisePlugin
{
public:
    DenoisePluginB();
    juce::AudioProcessorEditor* createEditor() override;
};

class DenoisePluginC : public DenoisePlugin
{
public:
    DenoisePluginC();
    juce::AudioProcessorEditor* createEditor() override;
};

class DenoisePluginD : public DenoisePlugin
{
public:
    DenoisePluginD();
    juce::AudioProcessorEditor* createEditor() override;
};
