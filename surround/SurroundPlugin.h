// SurroundPlugin: the virtual 7.1 node of the playback path. Runs a SurroundEngine on the
// stereo block and folds its eight channels back to stereo with fixed near/far weights and the
// process-wide surroundOutputGain, in place on channels 0 and 1. A new room gain is reached in a
// straight line over roomGainRampSeconds: from x1 to x3 in one block would be a loud click.
//
// The engine is set up for 48000 Hz once and stays so whatever rate the device runs at. The
// engine manager calls reset() when surround is switched back on, so the first block after
// that does not replay what was queued when it was switched off.
#pragma once

#include "surround/SurroundEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace zel
{

class SurroundPlugin : public juce::AudioProcessor
{
public:
    static constexpr float engineSampleRate = 48000.0f;
    static constexpr int maxChunk = 512; // samples per channel of the upmix buffer
    static constexpr double roomGainRampSeconds = 0.03;

    // Fold-down weights per engine channel (front left, front right, centre, LFE, back left,
    // back right, side left, side right) to the left and to the right output.
    static constexpr std::array<float, 8> toLeft{0.388631f, 0.0f,      0.274804f, 0.274804f,
                                                 0.336565f, 0.194316f, 0.336565f, 0.194316f};
    static constexpr std::array<float, 8> toRight{0.0f,      0.388631f, 0.274804f, 0.274804f,
                                                  0.194316f, 0.336565f, 0.194316f, 0.336565f};

    SurroundPlugin();
    ~SurroundPlugin() override;

    const juce::String getName() const override { return "Surround"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    /** Drops the engine's history and takes the room gain as it is now, without a ramp. */
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    const SurroundEngine& getEngine() const noexcept { return engine; }

private:
    SurroundEngine engine;
    juce::AudioBuffer<float> upmixBuffer;
    std::array<float*, SurroundEngine::numOutputs> outputCursors{};
    juce::LinearSmoothedValue<float> roomGain;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SurroundPlugin)
};

} // namespace zel
