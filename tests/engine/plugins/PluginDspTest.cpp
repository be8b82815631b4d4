// The product plug-ins' signal paths on their own.
#include "dsp/GraphicEqualiser.h"
#include "dsp/VoiceNoiseReducer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
using zeldsp::GraphicEqualiser;
using zeldsp::VoiceNoiseReducer;

TEST (GraphicEqualiserDsp, CentresMeetTheirGainsAtOtherRatesToo)
{
    std::array<float, 15> gains{};
    for (int band = 0; band < 15; ++band)
        gains[(size_t)band] = (band % 3 == 0) ? 12.0f : (band % 3 == 1 ? -6.0f : 3.0f);

    for (double rate : {44100.0, 96000.0})
    {
        GraphicEqualiser eq;
        eq.prepare (rate);
        eq.setBandGains (gains);
        for (int band = 0; band < 15; ++band)
            EXPECT_NEAR (eq.responseDb (GraphicEqualiser::centreFrequencies[(size_t)band]), gains[(size_t)band], 0.5)
                << rate << " Hz rate, band " << band;
    }
}

TEST (GraphicEqualiserDsp, BandsAtOrPastNyquistAreLeftOutAtLowRates)
{
    GraphicEqualiser eq;
    eq.prepare (22050.0); // 10, 14 and 16 kHz are at or beyond 0.45 of the rate
    std::array<float, 15> gains{};
    gains.fill (6.0f);
    eq.setBandGains (gains);
    EXPECT_EQ (eq.getFilterGains()[14], 0.0);
    EXPECT_NEAR (eq.responseDb (1000.0), 6.0, 0.5);

    std::vector<float> x (2048, 0.0f);
    x[0] = 1.0f;
    float* channels[] = {x.data()};
    eq.process (channels, 1, 2048);
    for (auto v : x)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (VoiceNoiseReducerDsp, LatencyIsTwoFramesWithSuppressionOnOrOff)
{
    for (bool on : {true, false})
    {
        VoiceNoiseReducer nr;
        nr.prepare (48000.0, 1);
        VoiceNoiseReducer::Settings s;
        s.reductionOn = on;
        s.strength = 0.0f;
        s.threshold = 0.0f;
        nr.setSettings (s);
        ASSERT_EQ (nr.getLatencySamples(), 960);

        // A 1 kHz burst: the output's best alignment with the input is the latency.
        std::vector<float> x (9600, 0.0f), y;
        for (int i = 3000; i < 3480; ++i)
            x[(size_t)i] = 0.3f * (float)std::sin (2.0 * M_PI * 1000.0 * i / 48000.0);
        y = x;
        float* channels[] = {y.data()};
        for (int start = 0; start < 9600; start += 256)
        {
            float* piece[] = {channels[0] + start};
            nr.process (piece, 1, std::min (256, 9600 - start));
        }

        int bestLag = -1;
        double best = 0;
        for (int lag = 0; lag < 2000; ++lag)
        {
            double sum = 0;
            for (int i = 0; i + lag < 9600; ++i)
                sum += (double)x[(size_t)i] * y[(size_t)(i + lag)];
            if (sum > best)
            {
                best = sum;
                bestLag = lag;
            }
        }
        EXPECT_EQ (bestLag, 960) << (on ? "on" : "off");
    }
}

TEST (VoiceNoiseReducerDsp, ChannelZeroIsProcessedOnItsOwn)
{
    std::mt19937 random (1);
    std::normal_distribution<float> gauss (0.0f, 0.05f);
    const int length = 48000;
    std::vector<float> voice (length), loud (length), silent (length, 0.0f);
    for (int i = 0; i < length; ++i)
    {
        voice[(size_t)i] = gauss (random) + 0.1f * (float)std::sin (2.0 * M_PI * 220.0 * i / 48000.0);
        loud[(size_t)i] = 8.0f * gauss (random);
    }

    auto run = [&] (std::vector<float> second)
    {
        VoiceNoiseReducer nr;
        nr.prepare (48000.0, 2);
        nr.setSettings ({});
        auto first = voice;
        float* channels[] = {first.data(), second.data()};
        nr.process (channels, 2, length);
        return first;
    };

    EXPECT_EQ (run (silent), run (loud));
}

} // namespace
