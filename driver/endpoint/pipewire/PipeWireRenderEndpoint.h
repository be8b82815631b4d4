// The desktop's playback into the device: an Audio/Sink node whose audio goes to the audio
// filter's playback pin (0), and so through the period mixer to the headphones and the program.
#pragma once

#include "driver/endpoint/pipewire/PipeWireStreamEndpoint.h"

namespace tz
{

class PipeWireRenderEndpoint : public PipeWireStreamEndpoint
{
public:
    PipeWireRenderEndpoint (AudioFilter& filter, PipeWireConnection& connection, PipeWireNodeNames names);
    ~PipeWireRenderEndpoint() override;

    /** Audio from the ring into the pin's frames until the pin holds `framesAhead` frames'
        worth (once the ring first gathered its priming level). */
    void service() noexcept override;

    static constexpr int framesAhead = 4;

private:
    void process (pw_buffer& buffer) noexcept override;

    // On the service thread.
    bool primed = false;
    uint64_t seenCycles = 0;
    int quietVisits = 0; // visits since the process callback last ran (an application that stopped)
};

} // namespace tz
