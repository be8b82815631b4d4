/*
 * Tests the surround engine through its public calls: stereo goes in by process(), one signal per
 * loudspeaker comes out, and the results are held against levels, delays or exact samples worked
 * out from the engine's own getters, position tables and crossover. run() cuts a signal into
 * blocks and collects the outputs; relativeLevels() turns them into gains against an input, using
 * the second half only, when the delay and the filters' start have passed. An engine carries state
 * from call to call until reset(), so the tests build their own.
 */
#include "surround/SurroundEngine.h"
#include "TestSignals.h"
#include "surround/LinkwitzRileyCrossover.h"
#include "tests/support/AllocationWatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <numbers>

using namespace zel;

namespace
{
using Channels = std::array<std::vector<float>, SurroundEngine::numOutputs>;

// Runs the whole input through the engine in blocks whose lengths come from nextBlock.
Channels run (SurroundEngine& engine, const std::vector<float>& left, const std::vector<float>& right,
              const std::function<uint32_t (size_t)>& nextBlock)
{
    Channels out;
    // The filler is far outside the range of the test signals, so a sample that the engine did not
    // write stands out.
    for (auto& c : out)
        c.assign (left.size(), -99.0f);
    size_t done = 0;
    for (size_t block = 0; done < left.size(); ++block)
    {
        // The last block is cut to what is left: 48000 samples in blocks of 256 make 187 full
        // blocks and one of 128. nextBlock must not return 0, or done would stop advancing and the
        // loop would not end.
        const auto n = static_cast<uint32_t> (std::min<size_t> (nextBlock (block), left.size() - done));
        // process() moves the pointers it is handed, so they are set up again from done for each
        // block, and the check after the call can tell how far they moved.
        std::array<float*, SurroundEngine::numOutputs> cursors{};
        for (size_t c = 0; c < cursors.size(); ++c)
            cursors[c] = out[c].data() + done;
        engine.process (left.data() + done, right.data() + done, n, cursors.data());
        for (size_t c = 0; c < cursors.size(); ++c)
            EXPECT_EQ (cursors[c], out[c].data() + done + n) << "every output advances by the whole block";
        done += n;
    }
    return out;
}

Channels run (SurroundEngine& engine, const std::vector<float>& left, const std::vector<float>& right,
              uint32_t blockSize)
{
    return run (engine, left, right, [blockSize] (size_t) { return blockSize; });
}

// RMS of each output over the second half, relative to the RMS of the reference input.
std::array<double, 8> relativeLevels (const Channels& out, const std::vector<float>& reference)
{
    const size_t from = reference.size() / 2, to = reference.size();
    // The reference must not be silent in its second half, as its level is the divisor.
    const double level = testSignals::rms (reference, from, to);
    std::array<double, 8> r{};
    for (size_t c = 0; c < out.size(); ++c)
        r[c] = testSignals::rms (out[c], from, to) / level;
    return r;
}

constexpr float trim = 1.12202f; // +1 dB on every delivered sample
} // namespace

TEST (SurroundEngine, DerivesItsFrameLayoutFromTheSampleRate)
{
    struct Case
    {
        float rate;
        uint32_t frameLength, fftSize, hop, processedBins;
    };
    // In these rows the hop is a quarter of the frame and the FFT size is the smallest power of
    // two that holds the frame: 1672 gives 418 and 2048. The bins end at 24 kHz or half the rate,
    // whichever is lower. At 352800 Hz a bin is 43.07 Hz wide and 24000 / 43.07 is 557.3, so bins
    // 0 to 557 make 558.
    for (const auto& c :
         {Case{8000, 384, 512, 96, 257}, Case{11025, 384, 512, 96, 257}, Case{44100, 1536, 2048, 384, 1025},
          Case{48000, 1672, 2048, 418, 1025}, Case{96000, 3344, 4096, 836, 1025}, Case{352800, 8192, 8192, 2048, 558}})
    {
        SurroundEngine engine (c.rate);
        EXPECT_EQ (engine.getFrameLength(), c.frameLength) << c.rate;
        EXPECT_EQ (engine.getFftSize(), c.fftSize) << c.rate;
        EXPECT_EQ (engine.getHop(), c.hop) << c.rate;
        EXPECT_EQ (engine.getProcessedBinCount(), c.processedBins) << c.rate;
        EXPECT_EQ (engine.getLatency(), 2 * c.hop) << c.rate;
    }

    SurroundEngine engine (48000.0f);
    EXPECT_FLOAT_EQ (engine.getCrossover(), 70.0f);
    EXPECT_FLOAT_EQ (engine.getLfeShare(), 0.8f);
    EXPECT_FLOAT_EQ (engine.getMainShare(), 0.2f);
    EXPECT_FLOAT_EQ (engine.getSpread(), std::numbers::pi_v<float> / 2.0f);
    // A rate of 15 per second, scaled to one hop of 418 samples: 0.130625.
    EXPECT_FLOAT_EQ (engine.getGainStep(), 15.0f / 48000.0f * 418.0f);
    EXPECT_NEAR (engine.getAmbience(), 0.17834f, 1e-5f);
}

TEST (SurroundEngine, SettersClampTheirValues)
{
    SurroundEngine engine (48000.0f);
    engine.setCrossover (10.0f);
    EXPECT_FLOAT_EQ (engine.getCrossover(), 40.0f);
    engine.setCrossover (250.0f);
    EXPECT_FLOAT_EQ (engine.getCrossover(), 250.0f);

    // The LFE share is limited to 0..1 and the main share is the remainder of the limited value,
    // so the two still add up to 1: 1.5 gives 1 and 0, not 1 and -0.5.
    for (const auto& [share, lfe] : {std::pair{1.5f, 1.0f}, {-1.0f, 0.0f}, {0.3f, 0.3f}})
    {
        engine.setLfeShare (share);
        EXPECT_FLOAT_EQ (engine.getLfeShare(), lfe) << share;
        EXPECT_FLOAT_EQ (engine.getMainShare(), 1.0f - lfe) << share;
    }

    struct Shaping
    {
        float spread, radiusShape, frontWidth, wantSpread, wantShape, wantWidth;
    };
    // One row beyond the upper limits, one beyond the lower ones and one inside, which must pass
    // unchanged. The upper limit of the spread is 2 pi - 0.3, the lower one 0.3.
    for (const auto& s : {Shaping{7.0f, 1.0f, 3.0f, 5.9831853f, 0.3f, 2.0f},
                          Shaping{0.0f, -1.0f, -1.0f, 0.3f, -0.3f, 0.0f}, Shaping{4.0f, 0.1f, 1.5f, 4.0f, 0.1f, 1.5f}})
    {
        engine.setPositionShaping (s.spread, s.radiusShape, s.frontWidth);
        EXPECT_FLOAT_EQ (engine.getSpread(), s.wantSpread);
        EXPECT_FLOAT_EQ (engine.getRadiusShape(), s.wantShape);
        EXPECT_FLOAT_EQ (engine.getFrontWidth(), s.wantWidth);
    }
}

TEST (SurroundEngine, SilenceInGivesExactZerosOut)
{
    SurroundEngine engine (48000.0f);
    const std::vector<float> silence (48000, 0.0f);
    const auto out = run (engine, silence, silence, 256);
    // Compared exactly, so that both a small residue and a NaN, as a ratio of two zero levels
    // would give, fail the test.
    for (const auto& channel : out)
        for (float v : channel)
            ASSERT_EQ (v, 0.0f);
}

TEST (SurroundEngine, OutputTrailsInputByTwoHops)
{
    SurroundEngine engine (48000.0f);
    const uint32_t latency = engine.getLatency();
    ASSERT_EQ (latency, 836u);

    std::vector<float> impulse (4096, 0.0f);
    impulse[0] = 1.0f;
    const auto out = run (engine, impulse, impulse, 256);

    // Outputs that go through the transform may carry rounding noise ahead of the impulse, hence
    // the tolerance; the LFE is held to an exact zero below.
    for (size_t c = 0; c < out.size(); ++c)
        for (uint32_t i = 0; i < latency; ++i)
            ASSERT_NEAR (out[c][i], 0.0f, 1e-6f) << "channel " << c << " sample " << i;

    // The LFE path is plain filtering: it starts exactly two hops late, with the low-pass's
    // first coefficient on both (negated) channels.
    LinkwitzRileyCrossover crossover;
    crossover.setFrequency (70.0, 48000.0);
    const auto lfe = out[SurroundEngine::lfe];
    EXPECT_EQ (lfe[latency - 1], 0.0f);
    // Left and right each contribute b0, hence the 2; 0.8 is the default LFE share.
    EXPECT_NEAR (lfe[latency], -2.0 * crossover.getLowPass().b0 * 0.8 * trim, 1e-9);
    EXPECT_GT (std::abs (out[SurroundEngine::centre][latency]), 0.1f) << "the high band arrives at the same time";

    // The first hop is the pre-roll frame of empty rings, whatever the input.
    SurroundEngine noisy (48000.0f);
    const auto noise = testSignals::noise (1000, 7);
    const auto early = run (noisy, noise, noise, 1000);
    for (const auto& channel : early)
        for (uint32_t i = 0; i < noisy.getHop(); ++i)
            ASSERT_EQ (channel[i], 0.0f);
}

TEST (SurroundEngine, BlockSplitDoesNotChangeTheOutput)
{
    const auto left = testSignals::noise (24000, 1);
    const auto right = testSignals::noise (24000, 2);

    SurroundEngine reference (48000.0f);
    // The reference takes one hop per call; the splits below put the block boundaries elsewhere,
    // before, across and several hops past the engine's own frame steps.
    const auto expected = run (reference, left, right, reference.getHop());

    // The seed is fixed, so a failing split can be repeated. The lambda below holds the generator
    // by reference and keeps drawing from it, so the size changes from block to block, up to more
    // than three hops.
    std::mt19937 generator (3);
    std::uniform_int_distribution<uint32_t> anySize (1, 1500);
    const std::vector<std::pair<const char*, std::function<uint32_t (size_t)>>> splits{
        {"single samples", [] (size_t) { return 1u; }},
        {"256", [] (size_t) { return 256u; }},
        {"512, longer than a hop", [] (size_t) { return 512u; }},
        {"4096", [] (size_t) { return 4096u; }},
        {"one block", [] (size_t) { return 24000u; }},
        {"random", [&] (size_t) { return anySize (generator); }},
    };
    for (const auto& [name, split] : splits)
    {
        SurroundEngine engine (48000.0f);
        const auto out = run (engine, left, right, split);
        // Exact equality, not a tolerance: where a frame falls may depend on the number of samples
        // received, but not on how the calls divided them.
        for (size_t c = 0; c < out.size(); ++c)
            ASSERT_EQ (out[c], expected[c]) << name << ", channel " << c;
    }
}

TEST (SurroundEngine, ResetForgetsEverythingBefore)
{
    const auto before = testSignals::noise (10000, 4);
    const auto after = testSignals::noise (6000, 5);

    SurroundEngine fresh (48000.0f);
    const auto expected = run (fresh, after, after, 300);

    SurroundEngine engine (48000.0f);
    // The two sides differ, so that leftovers of either show up. 10000 samples end 386 samples
    // into a hop of 418, so reset() also has to restart the position within the hop, or the later
    // output would be shifted.
    run (engine, before, testSignals::scaled (before, -0.5f), 300);
    engine.reset();
    const auto out = run (engine, after, after, 300);
    for (size_t c = 0; c < out.size(); ++c)
        ASSERT_EQ (out[c], expected[c]) << "channel " << c;
}

TEST (SurroundEngine, HardLeftToneLandsInTheLeftSpeakers)
{
    // A left-only bin sits where the position tables put pan -1: in the front-left corner's
    // direction, so the maps give (nearly) all of it to the front left and nothing to the right
    // side. The fronts carry 1.2 x their gain; sides and backs add the left ambience (twice the
    // left spectrum, in phase with it) at 0.2c and 0.8c; the right ambience is empty.
    SurroundEngine engine (48000.0f);
    const auto position = engine.positionAt (-1.0f, 1.0f);
    EXPECT_NEAR (position.leftRight, -position.frontBack, 1e-5f);
    const auto g = engine.speakerGainsAt (position);
    EXPECT_GT (g[0], 0.9f);
    // Maps are addressed by plain numbers: 0, 2, 3 and 5 are the front left, centre, side left and
    // back left used below, and 1, 4 and 6 belong to the right side.
    for (int right : {1, 4, 6})
        EXPECT_EQ (g[static_cast<size_t> (right)], 0.0f) << "map " << right;

    const auto tone = testSignals::sine (1000.0f, 0.5f, 48000);
    const std::vector<float> silence (tone.size(), 0.0f);
    const auto levels = relativeLevels (run (engine, tone, silence, 256), tone);
    const double c = engine.getAmbience();

    struct Expected
    {
        SurroundEngine::Output output;
        double level;
    };
    // The weights of map gain and ambience add up to 1. With c = 0.17834 a side takes 0.0357 of
    // ambience, so even with a map gain of 0 it reaches 0.0357 * 1.12202 = 0.040, and a back
    // 0.1427 * 1.12202 = 0.160.
    for (const auto& e :
         {Expected{SurroundEngine::frontLeft, 1.2 * g[0] * trim}, Expected{SurroundEngine::centre, 1.2 * g[2] * trim},
          Expected{SurroundEngine::sideLeft, (g[3] * (1.0 - 0.2 * c) + 0.2 * c) * trim},
          Expected{SurroundEngine::backLeft, (g[5] * (1.0 - 0.8 * c) + 0.8 * c) * trim}})
        EXPECT_NEAR (levels[e.output], e.level, 0.02 * e.level + 1e-4) << "output " << e.output;
    for (auto silent : {SurroundEngine::frontRight, SurroundEngine::sideRight, SurroundEngine::backRight})
        EXPECT_LT (levels[silent], 0.002) << "output " << silent;
    // At 1000 Hz r is about 14.3, so the low-pass lets 0.0049 through; with the share of 0.8 and
    // the trim, about 0.0044 remains.
    EXPECT_LT (levels[SurroundEngine::lfe], 0.01);
}

TEST (SurroundEngine, AntiPhaseGoesToTheBacks)
{
    // Pan 0 and a phase difference of pi place the bin on the back edge between the back
    // loudspeakers; the ambience (each side minus the other) adds to the backs and sides.
    SurroundEngine engine (48000.0f);
    const auto tone = testSignals::sine (1000.0f, 0.5f, 48000);
    const auto levels = relativeLevels (run (engine, tone, testSignals::scaled (tone, -1.0f), 256), tone);
    const double c = engine.getAmbience();

    // Left minus right is twice the left here, so the ambience counts double compared with a
    // left-only tone: a back gets (1 - 0.8c) + 2 * 0.8c = 1 + 0.8c, about 1.143 before the trim,
    // and a side 2 * 0.2c = 0.4c, about 0.071.
    for (auto back : {SurroundEngine::backLeft, SurroundEngine::backRight})
        EXPECT_NEAR (levels[back], (1.0 + 0.8 * c) * trim, 0.02 * (1.0 + 0.8 * c) * trim) << "output " << back;
    for (auto side : {SurroundEngine::sideLeft, SurroundEngine::sideRight})
        EXPECT_NEAR (levels[side], 0.4 * c * trim, 0.05 * 0.4 * c * trim) << "output " << side;
    for (auto front : {SurroundEngine::frontLeft, SurroundEngine::frontRight, SurroundEngine::centre})
        EXPECT_LT (levels[front], 0.01) << "output " << front;
}

TEST (SurroundEngine, MonoInputStaysCentred)
{
    // (The two level ratios start unequal, so the ambience is lopsided for the first frames.)
    SurroundEngine engine (48000.0f);
    const auto tone = testSignals::sine (1000.0f, 0.5f, 48000);
    const auto out = run (engine, tone, tone, 256);
    const auto levels = relativeLevels (out, tone);

    for (auto other : {SurroundEngine::frontLeft, SurroundEngine::frontRight, SurroundEngine::sideLeft,
                       SurroundEngine::sideRight, SurroundEngine::backLeft, SurroundEngine::backRight})
        EXPECT_LT (levels[other] * 10.0, levels[SurroundEngine::centre]) << "output " << other;

    // Compared sample by sample, because equal levels alone would not reveal a pair that differs
    // in sign or timing.
    for (const auto& [l, r] : {std::pair{SurroundEngine::frontLeft, SurroundEngine::frontRight},
                               {SurroundEngine::sideLeft, SurroundEngine::sideRight},
                               {SurroundEngine::backLeft, SurroundEngine::backRight}})
        for (size_t i = tone.size() / 2; i < tone.size(); ++i)
            ASSERT_NEAR (out[l][i], out[r][i], 1e-4f) << "outputs " << l << "/" << r << " sample " << i;
}

TEST (SurroundEngine, LowToneGoesToTheLfeAndTheFrontsOnly)
{
    SurroundEngine engine (48000.0f);
    // Two seconds, so that the measured half is one second and holds 20 whole periods.
    const auto tone = testSignals::sine (20.0f, 0.5f, 96000);
    const auto levels = relativeLevels (run (engine, tone, tone, 512), tone);

    const double r = std::tan (std::numbers::pi * 20.0 / 48000.0) / std::tan (std::numbers::pi * 70.0 / 48000.0);
    const double lowPass = 1.0 / (1.0 + r * r);
    // The LFE sums both channels, hence the 2. With r about 0.286 the low-pass gives 0.9245, so
    // the level is about 1.66 times that of one input.
    EXPECT_NEAR (levels[SurroundEngine::lfe], 0.8 * 2.0 * lowPass * trim, 0.005);
    for (auto back :
         {SurroundEngine::backLeft, SurroundEngine::backRight, SurroundEngine::sideLeft, SurroundEngine::sideRight})
        EXPECT_LT (levels[back], 0.02) << "output " << back;
}

TEST (SurroundEngine, BinsAbove24kHzPassStraightToTheFrontPair)
{
    // At 96 kHz the analysis stops at 24 kHz; a 30 kHz tone on the left reaches the front left
    // with its spectrum unchanged, and nothing else. Unchanged includes the analysis window's
    // factor 0.5, which the processed bins make up with their doubled Hartley sums.
    SurroundEngine engine (96000.0f);
    // The rate has to be given here, unlike for the tones made for 48 kHz engines. 30 kHz lies
    // below half of 96 kHz, so the tone does not fold back.
    const auto tone = testSignals::sine (30000.0f, 0.5f, 96000, 96000.0f);
    const std::vector<float> silence (tone.size(), 0.0f);
    const auto levels = relativeLevels (run (engine, tone, silence, 512), tone);

    EXPECT_NEAR (levels[SurroundEngine::frontLeft], 0.5 * trim, 0.01 * trim);
    for (int other = 1; other < 8; ++other)
        EXPECT_LT (levels[static_cast<size_t> (other)], 1e-3) << "output " << other;
}

TEST (SurroundEngine, RecoversFromNonFiniteInput)
{
    // A burst of NaN and infinity (a misbehaving stage upstream) must neither read outside the
    // tables nor leave the filters stuck: a few frames after it the output is finite again.
    SurroundEngine engine (48000.0f);
    auto left = testSignals::noise (20000, 21);
    auto right = testSignals::noise (20000, 22);
    // The right side alternates between infinity and -1, so the NaNs on the left meet both
    // infinite and finite partners.
    for (size_t i = 1000; i < 1100; ++i)
    {
        left[i] = std::numeric_limits<float>::quiet_NaN();
        right[i] = i % 2 == 0 ? std::numeric_limits<float>::infinity() : -1.0f;
    }
    const auto out = run (engine, left, right, 256);
    // The check starts 8900 samples after the burst, about 21 hops, which leaves time for the
    // affected frames to pass.
    for (const auto& channel : out)
        for (size_t i = 10000; i < channel.size(); ++i)
            ASSERT_TRUE (std::isfinite (channel[i])) << i;
}

TEST (SurroundEngine, ProcessingAllocatesNothing)
{
    SurroundEngine engine (48000.0f);
    const auto left = testSignals::noise (20000, 8);
    const auto right = testSignals::noise (20000, 9);
    // Room for the largest block below on each output; the cursors go back to the start for every
    // block, so nothing has to hold the whole run.
    std::vector<float> out (8 * 4096);

    // Read after the engine, the inputs and the buffer exist. run() cannot be used here, as it
    // allocates its result.
    const long before = zeltest::processAllocations();
    size_t done = 0;
    // The sizes include a single sample, exactly one hop (418) and almost ten hops in one call
    // (4096). They add up to 6606, within the 20000 samples of input.
    for (uint32_t n : {1u, 64u, 256u, 418u, 512u, 1000u, 4096u, 256u, 3u})
    {
        std::array<float*, 8> cursors{};
        for (size_t c = 0; c < 8; ++c)
            cursors[c] = out.data() + c * 4096;
        engine.process (left.data() + done, right.data() + done, n, cursors.data());
        done += n;
    }
    // Inside the counted stretch, so reset() must not allocate either.
    engine.reset();
    EXPECT_EQ (zeltest::processAllocations(), before);
}
