// A WAV file played in a loop (read whole at construction). A file that cannot be used
// plays silence; `error()` says why.
#pragma once

#include "driver/sound/SampleSource.h"
#include "driver/sound/WavFile.h"

#include <string>

namespace tz
{

class WavFileSource : public SampleSource
{
public:
    explicit WavFileSource (const std::filesystem::path& file);

    const std::string& error() const noexcept { return failure; }
    int sampleRate() const noexcept { return audio.sampleRate; }

    void read (std::span<int16_t> stereo) noexcept override;

private:
    WavAudio audio;
    std::string failure;
    size_t position = 0;
};

} // namespace tz
