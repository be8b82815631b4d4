// Template part of TolvarHost.h.
#pragma once

#include "driver/sound/WavFile.h"

#include <algorithm>
#include <cmath>

namespace zeltest
{

template <typename Generator>
void writeWav (const std::filesystem::path& file, int rate, int seconds, Generator&& generator)
{
    tz::WavFileWriter writer (file, rate);
    std::vector<int16_t> frames ((size_t) rate * 2);
    long n = 0;

    for (int second = 0; second < seconds; ++second)
    {
        for (size_t k = 0; k < (size_t) rate; ++k, ++n)
        {
            const auto [left, right] = generator (n);
            frames[2 * k] = (int16_t) std::lround (std::clamp (left, -1.0, 1.0) * 32767.0);
            frames[2 * k + 1] = (int16_t) std::lround (std::clamp (right, -1.0, 1.0) * 32767.0);
        }

        writer.write (frames);
    }
}

} // namespace zeltest
