// The device's recording on the desktop: an Audio/Source node fed from the audio filter's
// recording pin (2), what the driver's recording bus carries (the microphone, or the program's
// processed voice once it runs).
#pragma once

#include "driver/endpoint/pipewire/PipeWireStreamEndpoint.h"

namespace tz
{

class PipeWireCaptureEndpoint : public PipeWireStreamEndpoint
{
public:
    PipeWireCaptureEndpoint (AudioFilter& filter, PipeWireConnection& connection, PipeWireNodeNames names);
    ~PipeWireCaptureEndpoint() override;

    /** The pin's filled frames into the ring, its empty ones back to the pin. */
    void service() noexcept override;

private:
    void process (pw_buffer& buffer) noexcept override;

    bool primed = false;    // on PipeWire's data thread
    bool sawQueued = false; // on the service thread: frames were offered to the pin before
};

} // namespace tz
