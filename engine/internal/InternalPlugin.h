// Wraps one of the program's own processors as a plug-in instance of the internal format.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zel
{

/** Takes the inner processor's buses and forwards nearly everything to it; its description
    (fillInPluginDescription) is the inner processor's, in the "Internal" format. Its latency is
    the inner processor's, kept in step whenever that one reports a change, so a graph delays
    the branches beside it to match. */
class InternalPlugin : public juce::AudioPluginInstance, private juce::AudioProcessorListener
{
public:
    explicit InternalPlugin (std::unique_ptr<juce::AudioProcessor> innerProcessor);
    ~InternalPlugin() override;

    juce::AudioProcessor& getInner() const noexcept { return *inner; }

    void fillInPluginDescription (juce::PluginDescription&) const override;

    const juce::String getName() const override;
    juce::StringArray getAlternateDisplayNames() const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;
    void getCurrentProgramStateInformation (juce::MemoryBlock&) override;
    void setCurrentProgramStateInformation (const void*, int) override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void memoryWarningReceived() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override;
    bool supportsMPE() const override;
    bool isMidiEffect() const override;
    void reset() override;
    void setNonRealtime (bool) noexcept override;
    void refreshParameterList() override;
    void numChannelsChanged() override;
    void numBusesChanged() override;
    void processorLayoutsChanged() override;
    void setPlayHead (juce::AudioPlayHead*) override;
    void updateTrackProperties (const TrackProperties&) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    bool canAddBus (bool) const override { return true; }
    bool canRemoveBus (bool) const override { return true; }

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override;

    const std::unique_ptr<juce::AudioProcessor> inner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};

} // namespace zel
