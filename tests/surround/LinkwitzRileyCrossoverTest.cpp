/*
 * Checks the crossover through its public calls: the measured gain of each band against the closed
 * formula, the lower limit of its frequency, and the flush of its filter memories. The gains come
 * from measure(), which needs a freshly set crossover because the filters carry state from sample
 * to sample.
 */
#include "surround/LinkwitzRileyCrossover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

using namespace zel;

namespace
{
// Steady-state gain of each band for a sine of an integer frequency, measured over one second.
struct Gains
{
    double low, high;
};

Gains measure (LinkwitzRileyCrossover& crossover, double frequency, double rate)
{
    // The first second lets the starting transient die away and is not summed. The second holds
    // whole periods of an integer frequency, so the product's part at twice the frequency cancels
    // out.
    const int settle = static_cast<int> (rate);
    const int window = static_cast<int> (rate);
    std::complex<double> low, high;
    for (int i = 0; i < settle + window; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * frequency * i / rate;
        const auto bands = crossover.process (std::sin (phase), std::sin (phase));
        if (i >= settle)
        {
            const std::complex<double> rotor = std::polar (1.0, -phase);
            // Both channels get the same sine, so taking the low band from the left and the high
            // band from the right covers both channels in one pass.
            low += bands.lowLeft * rotor;
            high += bands.highRight * rotor;
        }
    }
    // A sine of amplitude A adds A / 2 per sample: a gain of 0.5 over 48000 samples sums to 12000,
    // which this turns back into 0.5.
    return {2.0 * std::abs (low) / window, 2.0 * std::abs (high) / window};
}
} // namespace

TEST (LinkwitzRileyCrossover, BandGainsFollowTheWarpedSecondOrderPair)
{
    // Each band is a squared first-order response: 1/(1+r^2) and r^2/(1+r^2), with r the
    // pre-warped frequency ratio; both are -6 dB at the crossover.
    for (double crossoverFrequency : {70.0, 200.0})
    {
        for (double f : {20.0, 35.0, 70.0, 140.0, 200.0, 1000.0, 10000.0})
        {
            LinkwitzRileyCrossover crossover;
            crossover.setFrequency (crossoverFrequency, 48000.0);
            const auto gains = measure (crossover, f, 48000.0);
            // For 140 Hz and a 70 Hz crossover r is very nearly 2, so the low band should give 0.2
            // and the high band 0.8.
            const double r =
                std::tan (std::numbers::pi * f / 48000.0) / std::tan (std::numbers::pi * crossoverFrequency / 48000.0);
            EXPECT_NEAR (gains.low, 1.0 / (1.0 + r * r), 1e-4) << crossoverFrequency << " Hz crossover, " << f << " Hz";
            EXPECT_NEAR (gains.high, r * r / (1.0 + r * r), 1e-4)
                << crossoverFrequency << " Hz crossover, " << f << " Hz";
        }
    }
}

TEST (LinkwitzRileyCrossover, FrequencyBelowFortyHertzActsAsForty)
{
    LinkwitzRileyCrossover low, forty;
    low.setFrequency (10.0, 48000.0);
    forty.setFrequency (40.0, 48000.0);
    EXPECT_EQ (low.getFrequency(), 40.0);
    EXPECT_EQ (low.getA1(), forty.getA1());
    EXPECT_EQ (low.getHighPass().b1, forty.getHighPass().b1);
}

TEST (LinkwitzRileyCrossover, DecayedMemoriesAreFlushedToZero)
{
    LinkwitzRileyCrossover crossover;
    crossover.setFrequency (70.0, 48000.0);
    crossover.process (1.0, -1.0);
    for (int i = 0; i < 48000; ++i)
        crossover.process (0.0, 0.0);
    // Makes sure the test can fail: with a tail already at zero, the zeros expected below would
    // prove nothing about the flush.
    EXPECT_NE (crossover.process (0.0, 0.0).lowLeft, 0.0) << "the tail is still decaying towards denormals";

    // After the flush, silence gives exact zeros instead of ever smaller (denormal) numbers.
    crossover.flushDenormals();
    const auto bands = crossover.process (0.0, 0.0);
    EXPECT_EQ (bands.lowLeft, 0.0);
    EXPECT_EQ (bands.highRight, 0.0);
}
