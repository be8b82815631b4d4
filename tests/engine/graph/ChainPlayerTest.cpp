// The effect chain's player: a switch is one equal-gain crossfade with no silent sample and no
// allocation on the audio thread, a chain with latency is heard only once it sounds, the old
// chain comes back only once the fade is over, and the audio thread never waits for a chain
// that someone else holds.
#include "engine/graph/ChainPlayer.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/ManualDeviceType.h"
#include "tests/support/PlainProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace zel;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 128;
const int fadeSamples = (int)std::lround (ChainPlayer::crossfadeSeconds * rate);

/** A chain that adds a constant to its input, so that each chain's share of the output shows. */
class Offset final : public zeltest::PlainProcessor<>
{
public:
    explicit Offset (float valueGiven)
        : PlainProcessor (BusesProperties()
                                    .withInput ("in", juce::AudioChannelSet::stereo())
                                    .withOutput ("out", juce::AudioChannelSet::stereo())),
          value (valueGiven)
    {
    }

    const juce::String getName() const override { return "offset"; }
    void prepareToPlay (double, int) override { ++prepared; }
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++processed)
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.getWritePointer (c)[i] = processed < silentFor ? 0.0f : buffer.getWritePointer (c)[i] + value;
    }

    const float value;
    int prepared = 0;
    int silentFor = 0; // samples of silence it starts with, whatever latency it reports
    long processed = 0;
};

class ChainPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        options.numInputs = 2;
        options.numOutputs = 2;
        options.sampleRate = rate;
        options.bufferSize = block;
        device.open (juce::BigInteger (3), juce::BigInteger (3), rate, block);
    }

    /** Runs `blocks` blocks of a steady input of 0.25 and returns channel 0 of the output; the
        blocks' own allocations add up in `allocations`. */
    std::vector<float> run (int blocks)
    {
        std::vector<float> out;
        out.reserve ((size_t)(blocks * block));
        for (int b = 0; b < blocks; ++b)
        {
            {
                const zeltest::ScopedAllocationCount count;
                device.runBlockInPlace (input, output, block);
                allocations += count.count();
            }
            out.insert (out.end(), output[0].begin(), output[0].end());
        }
        return out;
    }

    long allocations = 0;

    zeltest::ManualDeviceOptions options;
    zeltest::ManualDevice device{"chain", options};
    zeltest::Channels input{2, std::vector<float> (block, 0.25f)}, output{2, std::vector<float> (block)};
    ChainPlayer player;
    Offset a{1.0f}, b{-1.0f}, c{3.0f};
};
} // namespace

TEST_F (ChainPlayerTest, ASwitchIsOneCrossfadeAndTheOldChainComesBackAfterIt)
{
    player.offer (&a);
    device.start (&player);
    EXPECT_EQ (a.prepared, 1) << "the playing chain is prepared when the device starts";
    EXPECT_TRUE (player.takeHandedBack().empty());

    const auto before = run (4);
    for (auto s : before)
        ASSERT_FLOAT_EQ (s, 1.25f) << "chain a plays alone";

    ChainPlayer::prepare (b, player.getFormat());
    player.offer (&b);
    EXPECT_TRUE (player.takeHandedBack().empty()) << "not before the audio thread has taken the offer";

    allocations = 0;
    const auto during = run (fadeSamples / block + 3);
    EXPECT_EQ (allocations, 0);

    // From a's 1.25 down to b's -0.75 in a straight line of fadeSamples (or to the end of the
    // block that finishes it), then b alone: no silent sample, no step beyond the ramp's.
    const auto fadeBlocks = (fadeSamples + block - 1) / block;
    const auto rampStep = 2.0f / (float)fadeSamples;
    for (size_t i = 1; i < during.size(); ++i)
    {
        ASSERT_LE (during[i], during[i - 1] + 1.0e-6f) << i;
        ASSERT_LE (during[i - 1] - during[i], rampStep * 1.01f) << i;
    }
    EXPECT_NEAR (during.front(), 1.25f, rampStep);
    EXPECT_FLOAT_EQ (during[(size_t)(fadeBlocks * block)], -0.75f);
    EXPECT_FLOAT_EQ (during.back(), -0.75f);
    EXPECT_EQ (player.getSwitchCount(), 1);
    EXPECT_EQ (player.takeHandedBack(), std::vector<juce::AudioProcessor*>{&a});
    device.stop();
}

TEST_F (ChainPlayerTest, ANewChainRunsUnheardForItsLatencyAndUntilItSoundsBeforeItsFade)
{
    struct Case
    {
        const char* what;
        int latency, silentFor, unheardBlocks;
    };
    const Case cases[]{
        {"reported latency", 300, 0, 3},
        {"silent longer than it reports", 0, 700, 5}, // the block that starts sounding fades in
        {"reports longer than it is silent", 600, 100, 5},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Offset from (1.0f), to (-1.0f);
        to.setLatencySamples (c.latency);
        to.silentFor = c.silentFor;
        ChainPlayer chains;
        chains.offer (&from);
        device.start (&chains);
        run (2);

        ChainPlayer::prepare (to, chains.getFormat());
        chains.offer (&to);
        for (auto s : run (c.unheardBlocks))
            ASSERT_FLOAT_EQ (s, 1.25f) << "the old chain alone while the new one starts";
        run (1);
        EXPECT_LT (output[0].back(), 1.25f) << "then the fade";
        run (fadeSamples / block + 1);
        EXPECT_FLOAT_EQ (output[0].back(), -0.75f);
        device.stop();
    }
}

TEST_F (ChainPlayerTest, AnOfferNeverTakenComesBackAtOnceAndTheNewestPlays)
{
    player.offer (&a);
    device.start (&player);
    run (2);

    player.offer (&b);
    player.offer (&c);
    EXPECT_EQ (player.takeHandedBack(), std::vector<juce::AudioProcessor*>{&b});
    EXPECT_EQ (player.getLatestOffer(), &c);

    run (fadeSamples / block + 2);
    EXPECT_FLOAT_EQ (output[0].back(), 3.25f);
    EXPECT_EQ (player.takeHandedBack(), std::vector<juce::AudioProcessor*>{&a});

    // Silence is a chain like any other: faded to, not cut to.
    player.offer (nullptr);
    const auto fading = run (1);
    EXPECT_GT (fading.front(), 3.0f);
    run (fadeSamples / block + 1);
    EXPECT_FLOAT_EQ (output[0].back(), 0.0f);
    EXPECT_EQ (player.takeHandedBack(), std::vector<juce::AudioProcessor*>{&c});
    device.stop();
}

TEST_F (ChainPlayerTest, WithoutARunningDeviceAnOfferSwitchesAndHandsBackAtOnce)
{
    player.offer (&a);
    EXPECT_TRUE (player.takeHandedBack().empty());
    player.offer (&b);
    EXPECT_EQ (player.takeHandedBack(), std::vector<juce::AudioProcessor*>{&a});

    device.start (&player);
    run (1);
    EXPECT_FLOAT_EQ (output[0].back(), -0.75f) << "b plays from the first block, without a fade";
    player.offer (&c);
    device.stop();
    EXPECT_EQ (player.takeHandedBack(), std::vector<juce::AudioProcessor*>{&b})
        << "a stop ends the switch: the offer plays when the device starts again";
    EXPECT_FALSE (player.getFormat().running);
}

TEST_F (ChainPlayerTest, AChainWhoseLockIsHeldPlaysSilenceInsteadOfBeingWaitedFor)
{
    player.offer (&a);
    device.start (&player);

    std::atomic<bool> holding{false}, release{false};
    std::thread holder (
        [&]
        {
            const juce::ScopedLock lock (a.getCallbackLock());
            holding = true;
            while (!release)
                std::this_thread::yield();
        });
    while (!holding)
        std::this_thread::yield();

    run (1);
    release = true;
    holder.join();
    for (auto s : output[0])
        ASSERT_EQ (s, 0.0f);

    run (1);
    EXPECT_FLOAT_EQ (output[0].back(), 1.25f);
    device.stop();
}
