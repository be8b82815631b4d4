// The four built-in noise reducers, "降噪A" to "降噪D". They process nothing themselves: each
// runs an instance of the noise reducer that follows its process-wide slot's settings.
#pragma once

#include "../plugins/FollowingPluginInstance.h"
#include "../plugins/PluginSlot.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel
{

/** One mono input bus "Input" and one mono output bus "Output". All processors of one kind share
    their slot's instance for settings: state, and the parameters the editor and the volume page
    set. Audio goes through an instance of each processor's own that follows those settings, since
    the reducer buffers whole frames and two streams through one instance would mix. With the slot
    empty, audio passes unchanged and the state is empty.

    The processor reports its instance's latency (the reducer's two frames) from prepareToPlay(),
    and its bypass runs the instance's own bypass, which keeps that latency: a path through it
    keeps the same timing whether it reduces noise or not. */
class DenoisePlugin : public juce::AudioProcessor
{
public:
    DenoisePlugin (PluginSlot& instanceSlot, juce::String processorName);

    PluginSlot& getSlot() const noexcept { return slot; }

    const juce::String getName() const override { return name; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    /** Clears the reducer's buffered frames. */
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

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

    /** The instance this processor's audio runs through; nullptr before the first
        prepareToPlay() and while the slot is empty. */
    juce::AudioPluginInstance* getOwnInstance() const noexcept { return reducer.get(); }

private:
    PluginSlot& slot;
    FollowingPluginInstance reducer;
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

} // namespace zel
