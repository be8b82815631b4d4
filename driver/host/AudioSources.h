// The host's audio sources and sinks, made from the command line's choices.
#pragma once

#include "driver/host/HostOptions.h"
#include "driver/sound/SampleSource.h"

#include <memory>
#include <string>

namespace tz
{

/** A source for `choice` at `sampleRate`; a WAV file that cannot be read plays silence and
    sets `error`. */
std::unique_ptr<SampleSource> makeSource (const AudioSourceChoice& choice, int sampleRate, std::string& error);

/** A sink recording to `file`, or one that drops everything when `file` is empty. */
std::unique_ptr<SampleSink> makeSink (const std::filesystem::path& file, int sampleRate, std::string& error);

} // namespace tz
