// surround_bench: the surround node on 60 s of stereo noise at 48 kHz, in 256- and 512-frame
// blocks, with the room size changed every second (so the gain ramps are part of the cost). Prints the real-time
// factor, the 99th percentile and the longest time per block, how many times the cost of its bare transforms (two
// forward and seven inverse transforms per hop, timed alone in the same run) the whole node costs, and how many
// allocations the processing made. Last line: the lower real-time factor of the two runs.
#include "surround/RealFourierTransform.h"
#include "surround/SurroundOutputGain.h"
#include "surround/SurroundPlugin.h"
#include "tests/support/AllocationWatch.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace zel;

namespace
{

using Clock = std::chrono::steady_clock;

double seconds (Clock::duration d)
{
    return std::chrono::duration<double> (d).count();
}

struct Result
{
    double realtimeFactor, p99Microseconds, maxMicroseconds, transformRatio;
    long allocations;
};

Result runBlocks (const std::vector<float>& left, const std::vector<float>& right, int blockSize, double sampleRate)
{
    SurroundPlugin plugin;
    plugin.prepareToPlay (sampleRate, 512);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<double> blockTimes;
    blockTimes.reserve (left.size() / static_cast<size_t> (blockSize) + 1);

    const long allocationsBefore = zeltest::processAllocations();
    Clock::duration total{};
    for (size_t done = 0; done + static_cast<size_t> (blockSize) <= left.size();
         done += static_cast<size_t> (blockSize))
    {
        buffer.copyFrom (0, 0, left.data() + done, blockSize);
        buffer.copyFrom (1, 0, right.data() + done, blockSize);
        const auto second = done / static_cast<size_t> (sampleRate);
        surroundOutputGain.store (1.0f + static_cast<float> (second % 3), std::memory_order_relaxed);
        const auto start = Clock::now();
        plugin.processBlock (buffer, midi);
        const auto elapsed = Clock::now() - start;
        total += elapsed;
        blockTimes.push_back (seconds (elapsed) * 1e6);
    }
    const long allocationsDuring = zeltest::processAllocations() - allocationsBefore;

    // The bare transforms the node ran: nine per hop of input.
    const auto& engine = plugin.getEngine();
    const size_t frames = left.size() / engine.getHop();
    RealFourierTransform transform (engine.getFftSize());
    RealFourierTransform::Buffer time (engine.getFftSize()), spectrum (2 * transform.rowStride());
    std::mt19937 generator (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (uint32_t i = 0; i < engine.getFftSize(); ++i)
        time.data()[i] = uniform (generator);
    const float scale = 1.0f / static_cast<float> (engine.getFftSize());
    const auto transformStart = Clock::now();
    for (size_t f = 0; f < frames; ++f)
    {
        transform.forward (time.data(), spectrum.data());
        transform.forward (time.data(), spectrum.data());
        for (int t = 0; t < 7; ++t)
        {
            transform.inverse (spectrum.data(), time.data());
            spectrum.data()[0] *= scale; // keeps the values bounded from round to round
        }
    }
    const auto transformTime = Clock::now() - transformStart;

    std::sort (blockTimes.begin(), blockTimes.end());
    const double p99 = blockTimes[blockTimes.size() * 99 / 100];
    return {static_cast<double> (left.size()) / sampleRate / seconds (total), p99, blockTimes.back(),
            seconds (total) / seconds (transformTime), allocationsDuring};
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    constexpr double sampleRate = 48000.0;
    constexpr size_t length = static_cast<size_t> (60 * sampleRate);

    std::mt19937 generator (1);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> left (length), right (length);
    for (size_t i = 0; i < length; ++i)
    {
        left[i] = uniform (generator);
        right[i] = uniform (generator);
    }

    double lowest = 1e300;
    for (int blockSize : {256, 512})
    {
        const auto r = runBlocks (left, right, blockSize, sampleRate);
        std::printf ("block %d: realtime factor %.1f, p99 %.1f us, max %.1f us per block (budget %.0f us), "
                     "whole/bare transforms %.2f, allocations during processing %ld\n",
                     blockSize, r.realtimeFactor, r.p99Microseconds, r.maxMicroseconds, blockSize / sampleRate * 1e6,
                     r.transformRatio, r.allocations);
        lowest = std::min (lowest, r.realtimeFactor);
    }
    std::printf ("surround realtime factor: %.1f\n", lowest);
    return 0;
}
