// The two parts of the sound-server bridge that need no server: the lock-free ring between
// PipeWire's thread and the host's, and the rate controller that keeps its fill in place while
// the device's clock drifts from the server's.
#include "driver/endpoint/pipewire/RateController.h"
#include "driver/endpoint/pipewire/SampleRing.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <vector>

namespace tz::test
{

TEST (SampleRing, CarriesACountingSequenceBetweenTwoThreadsInOrderThroughEveryWrap)
{
    // Chunk sizes that never line up with the capacity, so every wrap position and both the
    // full and the empty ring come up.
    SampleRing ring (1000);
    constexpr int16_t total = 30000;

    std::thread writer (
        [&]
        {
            std::vector<int16_t> chunk (997);
            int16_t next = 0;
            for (size_t size = 1; next < total; size = size % 997 + 1)
            {
                const size_t n = std::min<size_t> (size, size_t (total - next));
                for (size_t i = 0; i < n; ++i)
                    chunk[i] = int16_t (next + int16_t (i));
                const size_t written = ring.write ({chunk.data(), n});
                EXPECT_LE (ring.fill(), ring.capacity());
                next = int16_t (next + int16_t (written));
            }
        });

    std::vector<int16_t> chunk (613);
    int16_t expected = 0;
    for (size_t size = 613; expected < total; size = size % 613 + 1)
    {
        const size_t n = ring.read ({chunk.data(), size});
        for (size_t i = 0; i < n; ++i, ++expected)
            ASSERT_EQ (chunk[i], expected);
    }
    writer.join();
    EXPECT_EQ (ring.fill(), 0u);
}

TEST (SampleRing, AWriteTakesOnlyWhatFitsAndDiscardingEmptiesIt)
{
    SampleRing ring (8);
    const std::vector<int16_t> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ (ring.write (ten), 8u);
    EXPECT_EQ (ring.write (ten), 0u);

    std::vector<int16_t> out (3);
    EXPECT_EQ (ring.read (out), 3u);
    EXPECT_EQ (out, (std::vector<int16_t>{1, 2, 3}));

    ring.discardAll();
    EXPECT_EQ (ring.fill(), 0u);
    EXPECT_EQ (ring.read (out), 0u);
    EXPECT_EQ (ring.write (ten), 8u) << "all the room is back";
}

// The bridge's loop, simulated: the fill grows by the clocks' difference less the correction,
// and each once-a-second average carries a jitter of a few milliseconds from the cycles' phase.
TEST (RateController, HoldsTheFillWhileTheClocksDriftAndLeavesEqualClocksUntouched)
{
    struct Case
    {
        double driftPpm;
    };
    for (const Case c : {Case{0}, Case{200}, Case{-200}, Case{1000}})
    {
        SCOPED_TRACE (c.driftPpm);
        RateController controller;
        std::mt19937 random (3);
        std::uniform_real_distribution<double> jitter (-0.002, 0.002);

        double fill = 0.040, largestError = 0, largestStep = 0, previous = 0, lastMinute = 0;
        bool everCorrected = false;
        constexpr int seconds = 2 * 3600;
        for (int t = 0; t < seconds; ++t)
        {
            const double correction = controller.update (fill + jitter (random), 1.0);
            everCorrected = everCorrected || correction != 0;
            largestStep = std::max (largestStep, std::abs (correction - previous));
            previous = correction;
            if (t >= seconds - 60)
                lastMinute += correction / 60;
            fill += c.driftPpm * 1e-6 - correction;
            largestError = std::max (largestError, std::abs (fill - controller.target()));
        }

        if (c.driftPpm == 0)
        {
            EXPECT_FALSE (everCorrected) << "the jitter alone never engages the resampler";
            continue;
        }
        EXPECT_LT (largestError, std::abs (c.driftPpm) >= 1000 ? 0.020 : 0.008)
            << "the fill stays near where it settled";
        EXPECT_NEAR (lastMinute * 1e6, c.driftPpm, 5.0) << "the correction finds the drift";
        EXPECT_LT (largestStep * 1e6, 500.0) << "no step a listener could hear as a change of pitch";
    }
}

TEST (RateController, AGlitchMovesTheCorrectionLittleAndTheDriftLearntStaysAcrossANewTarget)
{
    RateController controller;
    double fill = 0.050, correction = 0;
    auto run = [&] (int seconds)
    {
        for (int t = 0; t < seconds; ++t)
        {
            correction = controller.update (fill, 1.0);
            fill += 200e-6 - correction;
        }
    };
    run (1200);
    ASSERT_NEAR (correction * 1e6, 200, 5);

    // A stall: 100 ms more in the ring at once, for one average, then the fill settles anew.
    const double learnt = correction;
    EXPECT_LT (std::abs (controller.update (fill + 0.100, 1.0) - learnt) * 1e6, 1100.0);
    controller.retarget();
    fill += 0.020;
    run (60);
    EXPECT_NEAR (correction * 1e6, 200, 20) << "no minutes of winding down a glitch's error";
}

} // namespace tz::test
