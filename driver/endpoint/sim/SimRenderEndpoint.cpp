/*
 * Each service pass recycles the completed frames, then fills the empty ones from the source and
 * submits them.
 */
#include "driver/endpoint/sim/SimRenderEndpoint.h"

#include <cstring>

namespace tz
{

SimRenderEndpoint::SimRenderEndpoint (AudioFilter& f, SampleSource& s, int frameMilliseconds)
    : PinEndpoint (f, filters::playbackPin, frameMilliseconds), source (s)
{
}

void SimRenderEndpoint::service() noexcept
{
    if (pin == nullptr)
        return;

    auto& queue = pin->frames();
    while (auto* done = queue.takeCompleted())
        queue.recycle (*done);

    while (auto* frame = queue.takeEmpty())
    {
        // `samples` is one frame long (960 samples for 1920 bytes), so each read asks for a full
        // frame.
        source.read (samples);
        std::memcpy (frame->data.data(), samples.data(), frameBytes);
        queue.submit (*frame, frameBytes);
    }
}

} // namespace tz
