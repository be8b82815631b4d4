// Small signal helpers shared by the surround tests.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace testSignals
{
// phase is in radians. The angle is computed in double and rounded to float at the end, so long
// signals keep their pitch; 1000 Hz at 48 kHz repeats every 48 samples.
inline std::vector<float> sine (float frequency, float amplitude, size_t length, float sampleRate = 48000.0f,
                                float phase = 0.0f)
{
    std::vector<float> s (length);
    for (size_t i = 0; i < length; ++i)
        s[i] = amplitude * static_cast<float> (std::sin (
                               2.0 * std::numbers::pi * frequency * static_cast<double> (i) / sampleRate + phase));
    return s;
}

// The same seed gives the same samples again; different seeds give channels that do not match.
inline std::vector<float> noise (size_t length, uint32_t seed, float amplitude = 0.5f)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> s (length);
    for (auto& v : s)
        v = uniform (generator);
    return s;
}

// Covers from up to but not including to. The range must not be empty, since its length is the
// divisor.
inline double rms (const std::vector<float>& s, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double> (s[i]) * s[i];
    return std::sqrt (sum / static_cast<double> (to - from));
}

// Leaves the input as it is; a factor of -1 gives the opposite phase.
inline std::vector<float> scaled (const std::vector<float>& s, float factor)
{
    std::vector<float> r (s);
    for (auto& v : r)
        v *= factor;
    return r;
}
} // namespace testSignals
