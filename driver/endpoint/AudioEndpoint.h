// The endpoint layer: what stands in for the system audio stack on the audio filter's two
// streaming pins. An endpoint opens its pin, walks it through the device states to RUN, and
// then services it: a render endpoint keeps the playback pin's queue filled with frames, a
// capture endpoint takes the recording pin's filled frames and gives it empty ones.
// Implementations: sim/ (generated or file audio), pipewire/ (a sink and a source node of the
// desktop's sound server).
#pragma once

#include <cstdint>
#include <string>

namespace tz
{

class AudioEndpoint
{
public:
    virtual ~AudioEndpoint() = default;

    /** Opens the pin and runs it; a failure status if the pin cannot be opened or run. */
    virtual int32_t open() = 0;

    /** Pauses, stops and closes the pin (nothing if not open). */
    virtual void close() = 0;

    virtual bool isOpen() const noexcept = 0;

    /** Moves whole frames between the pin and the endpoint's audio; never blocks. */
    virtual void service() noexcept = 0;

    /** One line on how the endpoint fares (buffer fill, dropouts), for the host's report;
        empty when there is nothing to tell. */
    virtual std::string report() const { return {}; }
};

} // namespace tz
