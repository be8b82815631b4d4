// Where the system audio on the audio filter's pins comes from and goes: the desktop's
// PipeWire server (a sink and a source node per device) or the simulated endpoints (a source
// and a recording file). chooseSystemAudio() is the one place that decides.
#pragma once

#include "driver/core/pins/AudioFilter.h"
#include "driver/endpoint/AudioEndpoint.h"
#include "driver/host/HostOptions.h"

#include <functional>
#include <memory>
#include <string>

namespace tz
{

class SystemAudioBackend
{
public:
    virtual ~SystemAudioBackend() = default;

    /** "pipewire" or "sim", as the status line says it. */
    virtual std::string name() const = 0;

    /** The endpoints on the playback and the recording pin of `filter`, not yet open; `error`
        tells of a problem (a WAV file that cannot be read plays silence). */
    virtual std::unique_ptr<AudioEndpoint> makeRender (AudioFilter& filter, std::string& error) = 0;
    virtual std::unique_ptr<AudioEndpoint> makeCapture (AudioFilter& filter) = 0;
};

/** The backend the options ask for; for the default, PipeWire when a server answers on the
    session, else sim. `log` hears what happens to the sound server later (on its thread).
    Nothing when PipeWire was asked for and cannot run; `error` says why. */
std::unique_ptr<SystemAudioBackend> chooseSystemAudio (const HostOptions& options, int32_t rate,
                                                       std::function<void (const std::string&)> log,
                                                       std::string& error);

} // namespace tz
