// A stand-in for the product plug-ins in their process-wide slots: a fixed gain that records how
// the engine prepares and drives it.
#pragma once

#include "tests/support/PlainProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

namespace enginetest
{

// The slot or engine owns the object while a test keeps a plain reference and reads the public
// fields. The counters are atomic so they can be read while another thread runs blocks;
// preparations is a plain vector, so read it only when no prepareToPlay can be running.
class RecordingPlugin final : public zeltest::PlainProcessor<juce::AudioPluginInstance>
{
public:
    explicit RecordingPlugin (float gainToApply)
        : PlainProcessor (BusesProperties()
                                         .withInput ("Input", juce::AudioChannelSet::stereo())
                                         .withOutput ("Output", juce::AudioChannelSet::stereo())),
          gain (gainToApply)
    {
    }

    struct Preparation
    {
        double rate;
        int blockSize;
        int blocksBefore; // blocks processed before this preparation
    };

    const juce::String getName() const override { return "Recording"; }

    void prepareToPlay (double rate, int blockSize) override
    {
        // insideBlock is true only during processBlock, so this catches a preparation that
        // overlaps a block. The result is never cleared, so one overlap stays visible until the
        // test ends.
        if (insideBlock)
            preparedDuringBlock = true;

        // Storing the block count places the preparation in time: a restart after three blocks
        // records blocksBefore 3.
        preparations.push_back ({rate, blockSize, blocksProcessed.load()});
    }

    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        insideBlock = true;
        // The load and the store are separate steps, which is enough as long as one thread at a
        // time runs blocks.
        largestBlock = juce::jmax (largestBlock.load(), buffer.getNumSamples());
        buffer.applyGain (gain);
        ++blocksProcessed;
        insideBlock = false;
    }

    // Keeps the block count rather than a number of resets, so a test can tell that the reset
    // followed the last block. Bypassed blocks do not count.
    void reset() override { blocksBeforeLastReset = blocksProcessed.load(); }

    /** Passes the block unchanged, as a plug-in without latency bypasses. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override { ++blocksBypassed; }


    void fillInPluginDescription (juce::PluginDescription& description) const override
    {
        description.name = getName();
        description.pluginFormatName = "Test";
        description.numInputChannels = 2;
        description.numOutputChannels = 2;
    }

    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

    const float gain;
    std::vector<Preparation> preparations;
    std::atomic<int> blocksProcessed{0};
    std::atomic<int> blocksBypassed{0};
    int blocksBeforeLastReset = -1; // -1: never reset
    std::atomic<int> largestBlock{0};
    std::atomic<bool> preparedDuringBlock{false};

private:
    std::atomic<bool> insideBlock{false};
};

} // namespace enginetest
