// The product plug-ins' signal paths on their own.
#include "WaveformMeasures.h"
#include "dsp/GraphicEqualiser.h"
#include "dsp/VoiceNoiseReducer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
using testsignals::sharpestBend;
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

TEST (GraphicEqualiserDsp, AGainChangeGlidesWithoutAClickOnALoudBassTone)
{
    // A 60 Hz tone sits on three bands at once, and the change comes at its crest, where the
    // filters hold the most. New coefficients in one step bend the waveform 10 to 180 times more
    // sharply than the tone itself does; the glide stays within a few times the louder setting's
    // own bend (a 48 dB swing in 20 ms is a fast swell, not a click), and ends where a plain
    // setting of the new gains sounds.
    struct Case
    {
        const char* what;
        float from, to;
        int block;
        double rate;
    };
    const Case cases[]{{"raised to the top", 0.0f, 24.0f, 480, 48000.0},
                       {"top to bottom", 24.0f, -24.0f, 480, 48000.0},
                       {"bottom to flat, small blocks", -24.0f, 0.0f, 32, 48000.0},
                       {"raised at 44.1 kHz, one long block", 0.0f, 24.0f, 4096, 44100.0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto length = (size_t)c.rate; // one second; the change comes half-way
        const auto change = length / 2 / (size_t)c.block * (size_t)c.block;
        std::vector<float> tone (length);
        for (size_t i = 0; i < length; ++i)
            tone[i] = 0.01f * (float)std::cos (2.0 * M_PI * 60.0 * ((double)i - (double)change) / c.rate);

        auto gainsAt = [] (float db)
        {
            std::array<float, 15> g{};
            g[0] = g[1] = g[2] = db; // 40, 63 and 100 Hz
            return g;
        };

        auto run = [&] (bool changes)
        {
            GraphicEqualiser eq;
            eq.prepare (c.rate);
            eq.setBandGains (gainsAt (changes ? c.from : c.to), GraphicEqualiser::Transition::jump);
            auto y = tone;
            for (size_t start = 0; start < length; start += (size_t)c.block)
            {
                if (changes && start == change)
                    eq.setBandGains (gainsAt (c.to));
                float* channels[] = {y.data() + start};
                eq.process (channels, 1, (int)std::min ((size_t)c.block, length - start));
            }
            return y;
        };

        const auto gliding = run (true);
        const auto settled = run (false);

        const auto quarter = length / 4;
        const auto ownBend =
            std::max (sharpestBend (gliding.data(), quarter, change), sharpestBend (settled.data(), quarter, length));
        EXPECT_LT (sharpestBend (gliding.data(), change, change + quarter), 3.0 * ownBend);

        // Once the filters' own ring has died down the gliding equaliser sounds as the settled one.
        const auto loudest = std::max (c.from, c.to);
        const auto amplitude = 0.01 * std::pow (10.0, loudest / 20.0);
        double difference = 0;
        for (auto i = change + (size_t)(0.2 * c.rate); i < length; ++i)
            difference = std::max (difference, (double)std::abs (gliding[i] - settled[i]));
        EXPECT_LT (difference, 0.02 * amplitude);
    }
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

TEST (VoiceNoiseReducerDsp, SwitchingMixAndGainGlideAcrossAFrameWithTheTimingKept)
{
    // The preprocessor sees the same input whatever these three controls say, so a run that
    // changes one of them lies between a run with the old and a run with the new setting:
    // out = old + w (new - old). w is the change's progress; it must move from 0 to 1 within a
    // frame and a half of the change (and the output's two frames of delay), by at most two
    // frames' share per sample (two controls gliding at once multiply), never in a step. Blocks
    // of 256 put the change inside a frame.
    using Settings = VoiceNoiseReducer::Settings;
    auto with = [] (auto change)
    {
        Settings s;
        s.threshold = 0.3f;
        change (s);
        return s;
    };
    struct Case
    {
        const char* what;
        Settings before, after;
    };
    const Case cases[]{
        {"suppression switched off", with ([] (Settings&) {}), with ([] (Settings& s) { s.reductionOn = false; })},
        {"suppression switched on", with ([] (Settings& s) { s.reductionOn = false; }), with ([] (Settings&) {})},
        {"mix to dry", with ([] (Settings&) {}), with ([] (Settings& s) { s.mix = 0.0f; })},
        {"bypassed to on", with ([] (Settings& s) { s.reductionOn = false, s.mix = 0.0f; }), with ([] (Settings&) {})},
        {"gain -12 to +12 dB", with ([] (Settings& s) { s.outputGainDb = -12.0f; }),
         with ([] (Settings& s) { s.outputGainDb = 12.0f; })},
    };

    std::mt19937 random (3);
    std::normal_distribution<float> gauss (0.0f, 0.05f);
    const int length = 48000, block = 256, changeBlock = 60;
    std::vector<float> input (length);
    for (int i = 0; i < length; ++i)
        input[(size_t)i] = gauss (random) + 0.2f * (float)std::sin (2.0 * M_PI * 220.0 * i / 48000.0);

    auto run = [&] (const Settings& first, const Settings& second)
    {
        VoiceNoiseReducer nr;
        nr.prepare (48000.0, 1);
        auto y = input;
        for (int b = 0; b * block < length; ++b)
        {
            nr.setSettings (b < changeBlock ? first : second);
            float* channels[] = {y.data() + b * block};
            nr.process (channels, 1, std::min (block, length - b * block));
        }
        return y;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto old = run (c.before, c.before);
        const auto fresh = run (c.after, c.after);
        const auto changing = run (c.before, c.after);

        const auto change = changeBlock * block;
        const auto frame = 480;
        double previous = 0.0;
        int previousAt = change - 2 * frame;
        for (int i = previousAt; i < change + 6 * frame; ++i)
        {
            const auto span = (double)fresh[(size_t)i] - old[(size_t)i];
            if (std::abs (span) < 1.0e-2)
                continue; // too close to tell
            const auto w = ((double)changing[(size_t)i] - old[(size_t)i]) / span;
            ASSERT_LE (w, 1.0 + 1.0e-3) << "sample " << i;
            ASSERT_GE (w, 0.0 - 1.0e-3) << "sample " << i;
            ASSERT_LE (std::abs (w - previous), 2.0 * (i - previousAt) / frame + 1.0e-3) << "a step at " << i;
            if (i >= change + frame + frame / 2 + 960)
                ASSERT_NEAR (w, 1.0, 1.0e-3) << "unfinished at " << i;
            if (i < change)
                ASSERT_NEAR (w, 0.0, 1.0e-3) << "early at " << i;
            previous = w;
            previousAt = i;
        }
    }
}

TEST (VoiceNoiseReducerDsp, AStrengthChangeLowersTheNoiseOverSeveralFramesNotInOne)
{
    // Steady noise, the strength from nothing to full once the noise is learnt. In one step the
    // noise fell by 25 dB from one 10 ms frame to the next; now it falls a few dB a frame and
    // still reaches the full depth within 150 ms.
    std::mt19937 random (4);
    std::normal_distribution<float> gauss (0.0f, 0.05f);
    const int frame = 480, frames = 180, changeFrame = 150;
    std::vector<float> out ((size_t)(frame * frames));
    for (auto& v : out)
        v = gauss (random);

    VoiceNoiseReducer nr;
    nr.prepare (48000.0, 1);
    VoiceNoiseReducer::Settings s;
    std::vector<double> levelDb;
    for (int f = 0; f < frames; ++f)
    {
        s.strength = f < changeFrame ? 0.0f : 1.0f;
        nr.setSettings (s);
        float* channels[] = {out.data() + f * frame};
        nr.process (channels, 1, frame);
        double sum = 0;
        for (int i = 0; i < frame; ++i)
            sum += (double)channels[0][i] * channels[0][i];
        levelDb.push_back (10.0 * std::log10 (sum / frame));
    }

    for (int f = changeFrame; f < frames; ++f)
        EXPECT_GT (levelDb[(size_t)f] - levelDb[(size_t)f - 1], -8.0) << "frame " << f;
    EXPECT_LT (levelDb[changeFrame + 15] - levelDb[changeFrame - 1], -20.0);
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
