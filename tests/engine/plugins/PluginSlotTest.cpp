// The slot as the one door to a shared plug-in instance.
#include "engine/plugins/PluginSlot.h"
#include "engine/internal/DenoisePlugin.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/PlainProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zel;

namespace
{
/** A stereo plug-in that doubles its input and records what it was given. Its prepareToPlay can be
    held half-way, to stand for a plug-in being prepared on the message thread. */
class RecordingPlugin : public zeltest::PlainProcessor<juce::AudioPluginInstance>
{
public:
    RecordingPlugin()
        : PlainProcessor (BusesProperties()
                                         .withInput ("Input", juce::AudioChannelSet::stereo())
                                         .withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = getName(); }
    const juce::String getName() const override { return "Recording"; }

    // Signals first and then blocks until release is open. A thread that has seen preparing
    // therefore knows this call is inside the plug-in and stays there. With release closed the
    // wait has no time limit.
    void prepareToPlay (double, int) override
    {
        preparing.signal();
        release.wait();
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        ++calls;
        channelsSeen = buffer.getNumChannels();
        samplesSeen = buffer.getNumSamples();
        // Measured before the gain below, so it shows what the slot handed in. The value -1 marks
        // a buffer with no second channel, which keeps that case apart from a silent second
        // channel at 0.
        secondChannelPeak = buffer.getNumChannels() > 1 ? buffer.getMagnitude (1, 0, buffer.getNumSamples()) : -1.0f;
        buffer.applyGain (2.0f);
    }

    void releaseResources() override {}

    // release is a manual-reset event: once signalled it stays open for later preparations.
    // preparing resets itself when a wait succeeds, but a signal nobody waited for stays pending.
    juce::WaitableEvent preparing, release{true};
    std::atomic<int> calls{0};
    int channelsSeen = 0, samplesSeen = 0;
    float secondChannelPeak = 0;
};

// A slot already holding a prepared RecordingPlugin. The slot owns the plug-in; the raw pointer
// only lets a test look inside and is good as long as the slot keeps that instance.
struct PreparedSlot
{
    PreparedSlot (int blockSize = 64)
    {
        auto owned = std::make_unique<RecordingPlugin>();
        plugin = owned.get();
        // Must come before the slot is prepared: the plug-in's prepareToPlay waits on release, and
        // nothing else would open it on this thread.
        plugin->release.signal();
        slot.reset (std::move (owned));
        slot.prepareToPlay (48000.0, blockSize);
    }

    PluginSlot slot;
    RecordingPlugin* plugin = nullptr;
    juce::MidiBuffer midi;
};

TEST (PluginSlot, AnEmptySlotLeavesTheBufferAsItCame)
{
    PluginSlot slot;
    juce::AudioBuffer<float> buffer (2, 32);
    buffer.clear();
    buffer.setSample (0, 3, 0.5f);
    juce::MidiBuffer midi;
    slot.prepareToPlay (48000.0, 32);

    // False tells the caller that no plug-in ran; the sample checked next must still be the 0.5
    // written above.
    EXPECT_FALSE (slot.processBlock (buffer, midi));
    EXPECT_EQ (buffer.getSample (0, 3), 0.5f);
    EXPECT_EQ (slot.getParameter (0), nullptr);
}

TEST (PluginSlot, AMonoBufferRunsThroughTwoChannelsWithASilentSecond)
{
    PreparedSlot s;
    juce::AudioBuffer<float> mono (1, 64);
    mono.clear();
    mono.setSample (0, 10, 0.25f);

    ASSERT_TRUE (s.slot.processBlock (mono, s.midi));
    EXPECT_EQ (s.plugin->channelsSeen, 2);
    // Exactly 0 means a second channel was there and silent; -1 would mean the plug-in got the
    // mono buffer as it was.
    EXPECT_EQ (s.plugin->secondChannelPeak, 0.0f);
    EXPECT_EQ (mono.getSample (0, 10), 0.5f);
}

TEST (PluginSlot, AMonoBlockLongerThanPreparedRunsInPreparedPieces)
{
    PreparedSlot s (64);
    juce::AudioBuffer<float> mono (1, 150);
    for (int i = 0; i < 150; ++i)
        mono.setSample (0, i, 1.0f);

    ASSERT_TRUE (s.slot.processBlock (mono, s.midi));
    // 150 samples in pieces of at most 64 make 64 + 64 + 22, hence three calls, the last with 22
    // samples.
    EXPECT_EQ (s.plugin->calls, 3);
    EXPECT_EQ (s.plugin->samplesSeen, 150 - 128);
    // The first and last samples of the first piece, the first of the second and the last of the
    // whole block. A piece left out would read 1 and one processed twice would read 4.
    for (int i : {0, 63, 64, 149})
        EXPECT_EQ (mono.getSample (0, i), 2.0f) << i;
}

TEST (PluginSlot, NeverRunsTheInstanceWhileAnotherThreadPreparesIt)
{
    PreparedSlot s;
    // The fixture left release open and a signal pending in preparing. Without both resets the
    // preparation would run straight through, or the wait below would return before the thread had
    // entered the plug-in.
    s.plugin->release.reset();
    s.plugin->preparing.reset();

    std::thread preparer ([&] { s.slot.prepareToPlay (44100.0, 64); });
    ASSERT_TRUE (s.plugin->preparing.wait (10000));

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    const auto callsBefore = s.plugin->calls.load();
    // The preparer is still held inside prepareToPlay and only this thread can let it go, so a
    // processBlock that waited for it would never return.
    EXPECT_FALSE (s.slot.processBlock (buffer, s.midi)) << "the block is skipped, not waited for";
    EXPECT_EQ (s.plugin->calls.load(), callsBefore);
    EXPECT_EQ (buffer.getSample (0, 0), 1.0f);

    // Has to precede the join, since the thread cannot finish while the plug-in waits on release.
    s.plugin->release.signal();
    preparer.join();
    EXPECT_TRUE (s.slot.processBlock (buffer, s.midi));
    // The skipped block left the sample at 1, so a single doubling now gives 2.
    EXPECT_EQ (buffer.getSample (0, 0), 2.0f);
}

TEST (PluginSlot, ParameterLookupChecksTheIndexExists)
{
    PreparedSlot s;
    // RecordingPlugin adds no parameters of its own, so 6 lies past the end and -1 before the
    // start; both must give null.
    EXPECT_EQ (s.slot.getParameter (6), nullptr);
    EXPECT_EQ (s.slot.getParameter (-1), nullptr);
}

TEST (PluginSlot, TheMonoPathAllocatesNothing)
{
    // The built-in noise reducer's path: a mono block through the slot's scratch buffer.
    const auto makeRecording = []
    {
        auto plugin = std::make_unique<RecordingPlugin>();
        plugin->release.signal();
        return plugin;
    };
    // The slot gets an instance and a factory as well. The reducer needs the factory to make the
    // instance it runs itself.
    denoiseInstanceA.reset (makeRecording(), makeRecording);
    DenoisePluginA reducer;
    reducer.prepareToPlay (48000.0, 480);

    juce::AudioBuffer<float> mono (1, 480);
    mono.clear();
    juce::MidiBuffer midi;
    // One block runs before counting starts. The check after it proves that audio reaches the
    // reducer's own plug-in; otherwise a reducer that skipped its work would also count no
    // allocations.
    reducer.processBlock (mono, midi);
    ASSERT_EQ (dynamic_cast<RecordingPlugin&> (*reducer.getOwnInstance()).calls, 1);

    const zeltest::ScopedAllocationCount allocations;
    for (int pass = 0; pass < 100; ++pass)
        reducer.processBlock (mono, midi);
    EXPECT_EQ (allocations.count(), 0);

    // The slot outlives this test, so it is left empty for whatever runs next.
    denoiseInstanceA.reset();
}

TEST (PluginSlot, AUserRunsAnInstanceOfItsOwnAndFollowsTheSlotWhenItIsRefilled)
{
    int made = 0;
    // The counter is captured by reference, so this factory must not be called once the test has
    // returned.
    const auto makeRecording = [&made]
    {
        ++made;
        auto plugin = std::make_unique<RecordingPlugin>();
        plugin->release.signal();
        return plugin;
    };
    denoiseInstanceA.reset (makeRecording(), makeRecording);
    auto* shared = dynamic_cast<RecordingPlugin*> (denoiseInstanceA.get());

    DenoisePluginA first, second;
    first.prepareToPlay (48000.0, 64);
    second.prepareToPlay (48000.0, 64);
    first.prepareToPlay (44100.0, 64); // preparing again keeps the instance and its history
    // One for the slot, one each for first and second. Preparing first again at another rate makes
    // no fourth.
    EXPECT_EQ (made, 3);
    ASSERT_NE (first.getOwnInstance(), nullptr);
    EXPECT_NE (first.getOwnInstance(), second.getOwnInstance());
    EXPECT_NE (first.getOwnInstance(), shared);

    juce::AudioBuffer<float> buffer (1, 64);
    juce::MidiBuffer midi;
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    first.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 0), 2.0f);
    EXPECT_EQ (shared->calls, 0);

    // Emptied: the users pass audio unchanged, even before they are prepared again.
    denoiseInstanceA.reset();
    // Still 2 afterwards: a run through the old instance would have made it 4.
    first.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 0), 2.0f);

    // Refilled: a user takes the new plug-in at its next preparation.
    denoiseInstanceA.reset (makeRecording(), makeRecording);
    // The new plug-in is in the slot, but first has not been prepared since, so the sample stays
    // at 2 until the preparation below.
    first.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 0), 2.0f);
    first.prepareToPlay (48000.0, 64);
    first.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 0), 4.0f);
    // The three from before, one for the refill and one that first made when it was prepared
    // again.
    EXPECT_EQ (made, 5);

    // Filled without a factory there is nothing to run audio through of one's own.
    auto lone = makeRecording();
    denoiseInstanceA.reset (std::move (lone));
    // second had an instance from the earlier factory. Preparing it now must leave it with none,
    // and its block passes at 4.
    second.prepareToPlay (48000.0, 64);
    second.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 0), 4.0f);
    EXPECT_EQ (second.getOwnInstance(), nullptr);

    denoiseInstanceA.reset();
}

} // namespace
