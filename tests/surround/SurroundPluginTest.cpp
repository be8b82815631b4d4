/*
 * Drives the surround node through processBlock and compares its stereo output with a reference: a
 * twin engine folded by hand, a second node, or a freshly built one. Input is seeded noise or a
 * sine, so a run can be repeated exactly. surroundOutputGain is shared by all nodes and outlives
 * them, so the tests that change it hold a GainGuard, and the ramp test sets it again before each
 * node's turn.
 */
#include "surround/SurroundPlugin.h"
#include "TestSignals.h"
#include "surround/SurroundOutputGain.h"
#include "tests/support/AllocationWatch.h"

#include <gtest/gtest.h>

using namespace zel;

namespace
{
// Copies length samples starting at from; the caller must keep that range inside both vectors. It
// allocates a new buffer on each call, which is why the allocation test fills its own instead.
juce::AudioBuffer<float> stereoBlock (const std::vector<float>& left, const std::vector<float>& right, size_t from,
                                      int length)
{
    juce::AudioBuffer<float> buffer (2, length);
    buffer.copyFrom (0, 0, left.data() + from, length);
    buffer.copyFrom (1, 0, right.data() + from, length);
    return buffer;
}

// The plugin's output for the whole input, processed in blocks of the given lengths (cycled).
std::pair<std::vector<float>, std::vector<float>> runPlugin (SurroundPlugin& plugin, const std::vector<float>& left,
                                                             const std::vector<float>& right,
                                                             std::vector<int> blockLengths)
{
    std::vector<float> outLeft, outRight;
    juce::MidiBuffer midi;
    // done counts samples and block counts calls. The length of left decides when to stop, so
    // right must be at least as long.
    for (size_t done = 0, block = 0; done < left.size(); ++block)
    {
        // The last block is cut to what remains. For 6000 samples and lengths {1000, 256, 2000},
        // the calls are 1000, 256, 2000, 1000, 256 and then 1488. blockLengths must not be empty,
        // because its size is the divisor.
        const int n = std::min (blockLengths[block % blockLengths.size()], static_cast<int> (left.size() - done));
        auto buffer = stereoBlock (left, right, done, n);
        // Works in place: the buffer holds the input before the call and the output after it.
        plugin.processBlock (buffer, midi);
        outLeft.insert (outLeft.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        outRight.insert (outRight.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
        done += static_cast<size_t> (n);
    }
    return {outLeft, outRight};
}

struct GainGuard
{
    // Runs even when a fatal assertion leaves the test early, so the next test still finds the
    // starting gain of 2.
    ~GainGuard() { surroundOutputGain = 2.0f; }
};
} // namespace

TEST (SurroundPlugin, OutputGainStartsAtTwoAndSurvivesANewNode)
{
    GainGuard guard;
    EXPECT_EQ (surroundOutputGain.load(), 2.0f);
    auto first = std::make_unique<SurroundPlugin>();
    surroundOutputGain = 3.0f; // the user picked the large room
    // Building a node must not write the shared gain, or the room the user picked would be lost
    // whenever a node is created.
    auto second = std::make_unique<SurroundPlugin>();
    EXPECT_EQ (surroundOutputGain.load(), 3.0f);
}

TEST (SurroundPlugin, DescribesItselfAsAStereoNode)
{
    SurroundPlugin plugin;
    EXPECT_EQ (plugin.getName(), "Surround");
    // Fatal checks, because the buses are dereferenced right after.
    ASSERT_EQ (plugin.getBusCount (true), 1);
    ASSERT_EQ (plugin.getBusCount (false), 1);
    EXPECT_EQ (plugin.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin.getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin.getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (plugin.hasEditor());

    // The engine keeps its 48 kHz set-up whatever the device rate.
    for (double rate : {44100.0, 96000.0})
    {
        plugin.prepareToPlay (rate, 512);
        EXPECT_EQ (plugin.getEngine().getHop(), 418u);
        EXPECT_EQ (plugin.getEngine().getFrameLength(), 1672u);
    }
}

TEST (SurroundPlugin, FoldsTheUpmixWithItsWeightsAndTheOutputGain)
{
    GainGuard guard;
    const auto left = testSignals::noise (6000, 11);
    const auto right = testSignals::noise (6000, 12);

    // A twin engine set up as the node sets up its own gives the eight channels to fold.
    SurroundEngine twin (48000.0f);
    twin.setCrossover (70.0f);
    twin.setLfeShare (0.8f);
    twin.setPositionShaping (4.0f, 0.3f, 1.0f);
    std::array<std::vector<float>, 8> upmix;
    std::array<float*, 8> cursors{};
    // Each pointer is taken from the vector after it has been stored in upmix, and it stays valid
    // because those vectors are not resized again.
    for (size_t c = 0; c < 8; ++c)
        cursors[c] = (upmix[c] = std::vector<float> (left.size())).data();
    // The twin gets the whole input in one call while the node works in pieces, so the comparison
    // also needs an engine whose output does not depend on how its input is cut.
    twin.process (left.data(), right.data(), static_cast<uint32_t> (left.size()), cursors.data());

    for (float gain : {1.0f, 2.0f, 3.0f})
    {
        // Set before the node is built, so the gain holds from sample 0 with no ramp. A new node
        // for each gain also starts with empty history, as the twin did.
        surroundOutputGain = gain;
        SurroundPlugin plugin;
        // Blocks longer than the upmix buffer and than a hop are split inside the node.
        const auto [outLeft, outRight] = runPlugin (plugin, left, right, {1000, 256, 2000});
        for (size_t i = 0; i < left.size(); ++i)
        {
            double wantLeft = 0.0, wantRight = 0.0;
            for (size_t c = 0; c < 8; ++c)
            {
                wantLeft += SurroundPlugin::toLeft[c] * upmix[c][i];
                wantRight += SurroundPlugin::toRight[c] * upmix[c][i];
            }
            ASSERT_NEAR (outLeft[i], gain * wantLeft, 1e-5) << "gain " << gain << " sample " << i;
            ASSERT_NEAR (outRight[i], gain * wantRight, 1e-5) << "gain " << gain << " sample " << i;
        }
    }

    // A centre-only signal reaches both sides at 2 x 0.274804 with the default gain.
    EXPECT_FLOAT_EQ (2.0f * SurroundPlugin::toLeft[2], 0.549608f);
    // Flipping the lowest bit swaps left and right partners: 0 with 1, 4 with 5, 6 with 7.
    // Channels 2 and 3 have no partner and must weigh the same on both sides.
    for (size_t c = 0; c < 8; ++c)
        EXPECT_FLOAT_EQ (SurroundPlugin::toLeft[c], SurroundPlugin::toRight[c ^ (c == 2 || c == 3 ? 0u : 1u)]);
}

TEST (SurroundPlugin, ARoomSizeChangeRampsTheGainInsteadOfStepping)
{
    // The output is the fold times the room gain, so dividing by a node that kept the old gain
    // shows the gain each sample had: from x1 to x3 in a straight line over 30 ms at the
    // device's rate, instead of +9.5 dB in one block. A reset takes the gain as it is, at once.
    GainGuard guard;
    const auto left = testSignals::noise (24000, 21);
    const auto right = testSignals::noise (24000, 22);
    constexpr int block = 500;
    constexpr size_t change = 6000;

    for (double rate : {48000.0, 96000.0})
    {
        SCOPED_TRACE (rate);
        SurroundPlugin steady, changing;
        steady.prepareToPlay (rate, block);
        changing.prepareToPlay (rate, block);

        std::vector<float> reference, out;
        juce::MidiBuffer midi;
        // 24000 and the change at 6000 are both multiples of 500, so all blocks are full and the
        // new gain arrives exactly at the start of the thirteenth.
        for (size_t done = 0; done < left.size(); done += block)
        {
            auto a = stereoBlock (left, right, done, block);
            // Copied before either node runs, since processBlock overwrites its buffer.
            auto b = a;
            // Both nodes read the same gain, so it is put back to 1 for the steady node and then
            // set for the changing one in every round.
            surroundOutputGain = 1.0f;
            steady.processBlock (a, midi);
            surroundOutputGain = done >= change ? 3.0f : 1.0f;
            changing.processBlock (b, midi);
            reference.insert (reference.end(), a.getReadPointer (0), a.getReadPointer (0) + block);
            out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + block);
        }

        // The gain rises by 2 over the ramp: 1440 samples at 48 kHz, 0.00139 each, and 2880
        // samples at 96 kHz.
        const auto perSample = 2.0 / std::round (SurroundPlugin::roomGainRampSeconds * rate);
        // Starts one block early to show that the gain is still flat before the change.
        for (size_t i = change - block; i < out.size(); ++i)
        {
            if (std::abs (reference[i]) < 1.0e-3f)
                continue; // too quiet to divide by
            // The first sample after the change already has one step. At 48 kHz sample 6000
            // expects 1.00139 and sample 7439 reaches 3, where the limit holds it. The unsigned
            // difference is not evaluated for earlier samples, where it would wrap.
            const auto expected = i < change ? 1.0 : std::min (3.0, 1.0 + perSample * (double)(i - change + 1));
            ASSERT_NEAR ((double)out[i] / reference[i], expected, 2.0e-3) << "sample " << i;
        }

        // The gain drops from 3 to 1 before the reset. An exact match with a new node then shows
        // that neither old audio nor a ramp down from 3 is left.
        surroundOutputGain = 1.0f;
        changing.reset();
        SurroundPlugin fresh;
        fresh.prepareToPlay (rate, block);
        auto expected = stereoBlock (left, right, 0, block);
        auto got = expected;
        fresh.processBlock (expected, midi);
        changing.processBlock (got, midi);
        for (int i = 0; i < block; ++i)
            ASSERT_EQ (got.getSample (0, i), expected.getSample (0, i)) << "after a reset, sample " << i;
    }
}

TEST (SurroundPlugin, SameOutputForAnyBlockSplit)
{
    const auto left = testSignals::noise (9000, 13);
    const auto right = testSignals::noise (9000, 14);
    SurroundPlugin reference;
    const auto expected = runPlugin (reference, left, right, {256});
    // Compared for exact equality with the 256-sample run, so block borders may not cause even a
    // rounding difference. The lengths go from single samples to the whole input in one call.
    for (const auto& lengths : std::vector<std::vector<int>>{{512}, {1}, {9000}, {100, 700, 513, 37}})
    {
        SurroundPlugin plugin;
        const auto out = runPlugin (plugin, left, right, lengths);
        ASSERT_EQ (out.first, expected.first) << lengths.size() << " " << lengths[0];
        ASSERT_EQ (out.second, expected.second) << lengths.size() << " " << lengths[0];
    }
}

TEST (SurroundPlugin, ResetDropsStaleHistory)
{
    // Switching surround off and on again resets the node: the first blocks afterwards are
    // those of a fresh node, not the tail of what played before.
    const auto loud = testSignals::noise (5000, 15, 0.9f);
    const auto quiet = testSignals::noise (3000, 16, 0.1f);
    SurroundPlugin fresh;
    const auto expected = runPlugin (fresh, quiet, quiet, {512});

    SurroundPlugin plugin;
    // Loud and in opposite phase, against a quiet in-phase signal afterwards: any history left
    // over would stand out clearly.
    runPlugin (plugin, loud, testSignals::scaled (loud, -1.0f), {512});
    plugin.reset();
    EXPECT_EQ (runPlugin (plugin, quiet, quiet, {512}), expected);
}

TEST (SurroundPlugin, KeepsTheSidesOfTheImage)
{
    // Mono stays in the middle of the folded pair; a left-only tone stays on the left.
    const auto tone = testSignals::sine (1000.0f, 0.25f, 24000);
    const std::vector<float> silence (tone.size(), 0.0f);
    // Levels are measured on the second half, after the engine's start-up.
    const size_t settled = tone.size() / 2;

    SurroundPlugin mono;
    const auto [monoLeft, monoRight] = runPlugin (mono, tone, tone, {512});
    for (size_t i = settled; i < tone.size(); ++i)
        ASSERT_NEAR (monoLeft[i], monoRight[i], 1e-4f) << i;
    // Two silent channels would also match, so the level is checked as well.
    EXPECT_GT (testSignals::rms (monoLeft, settled, tone.size()), 0.5 * testSignals::rms (tone, settled, tone.size()));

    SurroundPlugin left;
    const auto [leftLeft, leftRight] = runPlugin (left, tone, silence, {512});
    EXPECT_GT (testSignals::rms (leftLeft, settled, tone.size()),
               1.5 * testSignals::rms (leftRight, settled, tone.size()));
}

TEST (SurroundPlugin, MonoBufferPassesUnchanged)
{
    SurroundPlugin plugin;
    const auto tone = testSignals::sine (440.0f, 0.5f, 512);
    // With a single channel there is no stereo image to work on, and the samples must come back
    // exactly as they went in.
    juce::AudioBuffer<float> mono (1, 512);
    mono.copyFrom (0, 0, tone.data(), 512);
    juce::MidiBuffer midi;
    plugin.processBlock (mono, midi);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (mono.getSample (0, i), tone[static_cast<size_t> (i)]);
}

TEST (SurroundPlugin, ProcessBlockAllocatesNothing)
{
    SurroundPlugin plugin;
    plugin.prepareToPlay (48000.0, 512);
    // Sized for the longest block here, before counting starts. The last argument of setSize below
    // lets the buffer keep this memory when its length changes.
    juce::AudioBuffer<float> buffer (2, 2048);
    const auto noise = testSignals::noise (2048, 17);
    juce::MidiBuffer midi;

    const long before = zeltest::processAllocations();
    // The lengths include a single sample, exactly one hop of 418, and 2048, four times the length
    // announced in prepareToPlay.
    for (int n : {512, 256, 1, 418, 2048, 512})
    {
        buffer.setSize (2, n, false, false, true);
        buffer.copyFrom (0, 0, noise.data(), n);
        buffer.copyFrom (1, 0, noise.data(), n);
        plugin.processBlock (buffer, midi);
    }
    plugin.reset();
    EXPECT_EQ (zeltest::processAllocations(), before);
}
