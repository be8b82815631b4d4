/*
 * Builds the sample source or sink that a choice names; a WAV file that fails still yields an
 * object, never null, with the reason put in `error`.
 */
#include "driver/host/AudioSources.h"

#include "driver/sound/SignalSinks.h"
#include "driver/sound/SignalSources.h"
#include "driver/sound/WavFileSource.h"

namespace tz
{

std::unique_ptr<SampleSource> makeSource (const AudioSourceChoice& choice, int sampleRate, std::string& error)
{
    switch (choice.kind)
    {
    case AudioSourceChoice::Kind::tone:
        return std::make_unique<ToneSource> (440.0, sampleRate, 8000);
    case AudioSourceChoice::Kind::noise:
        return std::make_unique<NoiseSource> (4000);
    case AudioSourceChoice::Kind::wav:
    {
        auto wav = std::make_unique<WavFileSource> (choice.file);
        // `error` is written only on failure, so the caller has to pass it in empty to tell the
        // two outcomes apart.
        if (!wav->error().empty())
            error = choice.file.string() + ": " + wav->error();
        return wav;
    }
    case AudioSourceChoice::Kind::silence:
        // Leaves the switch for the shared return, which also gives silence for a kind outside the
        // enumerators.
        break;
    }
    return std::make_unique<SilenceSource>();
}

std::unique_ptr<SampleSink> makeSink (const std::filesystem::path& file, int sampleRate, std::string& error)
{
    if (file.empty())
        return std::make_unique<NullSink>();

    auto wav = std::make_unique<WavFileSink> (file, sampleRate);
    if (!wav->isOpen())
        error = file.string() + ": cannot be written";
    return wav;
}

} // namespace tz
