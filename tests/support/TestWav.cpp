/*
 * Takes one channel out of an interleaved stereo WAV file as floats and measures how strongly a
 * single frequency is present in such samples.
 */
#include "TestWav.h"

namespace zeltest
{

std::vector<float> readWavChannel (const std::filesystem::path& file, int channel)
{
    const auto result = tz::readWavFile (file);
    std::vector<float> samples;

    if (!result.error.empty())
        return samples;

    samples.reserve (result.audio.stereo.size() / 2);

    for (size_t i = (size_t)channel; i < result.audio.stereo.size(); i += 2)
        samples.push_back ((float)result.audio.stereo[i] / 32768.0f);

    return samples;
}

double toneAmplitude (const float* samples, int numSamples, double frequency, double rate)
{
    const auto w = 2.0 * M_PI * frequency / rate;
    const auto c = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto s = samples[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }

    const auto power = s1 * s1 + s2 * s2 - c * s1 * s2;
    // A sine of amplitude A sums to a magnitude of A * N / 2, so 0.5 over 48000 samples gives
    // 12000, and 2 * 12000 / 48000 gives 0.5 back.
    return numSamples > 0 ? 2.0 * std::sqrt (std::max (0.0, power)) / numSamples : 0.0;
}

} // namespace zeltest
