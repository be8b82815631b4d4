/*
 * Loops over samples loaded once by the constructor, so reading touches no file; a file without
 * one whole frame also plays silence.
 */
#include "driver/sound/WavFileSource.h"

namespace tz
{

WavFileSource::WavFileSource (const std::filesystem::path& file)
{
    auto result = readWavFile (file);
    failure = std::move (result.error);
    audio = std::move (result.audio);
}

void WavFileSource::read (std::span<int16_t> stereo) noexcept
{
    if (audio.stereo.empty())
    {
        for (auto& s : stereo)
            s = 0;
        return;
    }

    for (auto& s : stereo)
    {
        s = audio.stereo[position];
        // The position survives between reads, so blocks join seamlessly across the loop point.
        if (++position == audio.stereo.size())
            position = 0;
    }
}

} // namespace tz
