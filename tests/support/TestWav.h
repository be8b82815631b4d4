// WAV files for tests that feed the simulated device or read what it recorded: 16-bit stereo
// through the host's own WAV reader and writer, and the level of a tone in what was read.
#pragma once

#include "driver/sound/WavFile.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

namespace zeltest
{

/** Writes a stereo 16-bit WAV file: `seconds` of frames from the generator, which returns the
    frame's (left, right) in -1..1 for its frame number. */
template <typename Generator>
void writeWav (const std::filesystem::path& file, int rate, int seconds, Generator&& generator)
{
    tz::WavFileWriter writer (file, rate);
    std::vector<int16_t> frames ((size_t)rate * 2);
    long n = 0;

    for (int second = 0; second < seconds; ++second)
    {
        for (size_t k = 0; k < (size_t)rate; ++k, ++n)
        {
            const auto [left, right] = generator (n);
            frames[2 * k] = (int16_t)std::lround (std::clamp ((double)left, -1.0, 1.0) * 32767.0);
            frames[2 * k + 1] = (int16_t)std::lround (std::clamp ((double)right, -1.0, 1.0) * 32767.0);
        }

        writer.write (frames);
    }
}

/** Reads the left (0) or right (1) channel of a 16-bit WAV file as floats; empty when unreadable. */
std::vector<float> readWavChannel (const std::filesystem::path& file, int channel);

/** Amplitude of the component at `frequency` in the samples (Goertzel). */
double toneAmplitude (const float* samples, int numSamples, double frequency, double rate);

} // namespace zeltest
