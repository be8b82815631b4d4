// The built-in voice changer, "另类变声": forwards to voiceChangerInstance.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel
{

/** One stereo input bus "Input", one stereo output bus "Output". Nothing in the program fills
    voiceChangerInstance, so until something does the processor passes audio through unchanged
    and has no editor to show.

    Its editor is an MpEditor of its own framing a new editor of the slot's plug-in, never the
    plug-in's active editor: that one belongs to the plug-in, and handing it to a node's window
    would let two nodes' windows own one editor and leave the other with a dangling pointer once
    either closed it. A plug-in that shows one editor at a time gives a second node none.

    It reports the slot's plug-in's latency from prepareToPlay(), and its bypass is that
    plug-in's own, which keeps the latency. */
class MpPlugin : public juce::AudioProcessor
{
public:
    MpPlugin();

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    juce::AudioProcessorEditor* createEditor() override;
    /** True only while the slot holds a plug-in with an editor. */
    bool hasEditor() const override;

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
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MpPlugin)
};

} // namespace zel
