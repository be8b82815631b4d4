// Test signals and measurements for the plug-in tests.
#pragma once

#include "WaveformMeasures.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

namespace testsignals
{

/** Amplitude of the component at `frequency` in samples [start, start + length), by correlation
    with a sine and a cosine over whole periods. */
inline double amplitudeAt (const float* x, int start, int length, double frequency, double sampleRate)
{
    const auto period = sampleRate / frequency;
    const auto n = (int)(std::floor (length / period) * period);
    double s = 0, c = 0;
    for (int i = 0; i < n; ++i)
    {
        const auto w = 2.0 * juce::MathConstants<double>::pi * frequency * (start + i) / sampleRate;
        s += x[start + i] * std::sin (w);
        c += x[start + i] * std::cos (w);
    }
    return 2.0 * std::sqrt (s * s + c * c) / n;
}

inline double toDb (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

/** Stationary white noise with a fixed seed. */
inline std::vector<float> noise (int length, float amplitude, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> x ((size_t)length);
    for (auto& v : x)
        v = amplitude * (2.0f * random.nextFloat() - 1.0f);
    return x;
}

/** A voice-like tone: harmonics of a slowly gliding 160 Hz fundamental, in 4 Hz syllables with
    pauses between them. */
inline std::vector<float> speechLikeTone (int length, double sampleRate)
{
    std::vector<float> x ((size_t)length);
    double phase = 0;
    for (int i = 0; i < length; ++i)
    {
        const auto t = i / sampleRate;
        phase += 2.0 * juce::MathConstants<double>::pi *
                 (160.0 + 20.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.7 * t)) / sampleRate;
        const auto syllable = std::fmod (t * 4.0, 1.0);
        const auto envelope = syllable < 0.6 ? std::sin (juce::MathConstants<double>::pi * syllable / 0.6) : 0.0;
        double sum = 0;
        for (int h = 1; h <= 8; ++h)
            sum += std::sin (h * phase) / h;
        x[(size_t)i] = (float)(0.15 * envelope * sum);
    }
    return x;
}

inline double power (const float* x, int start, int end)
{
    double sum = 0;
    for (int i = start; i < end; ++i)
        sum += (double)x[i] * x[i];
    return sum;
}

} // namespace testsignals
