/*
 * Each service pass first drains the completed recording frames into the sink, then submits the
 * empty ones at full length for filling.
 */
#include "driver/endpoint/sim/SimCaptureEndpoint.h"

#include <cstring>

namespace tz
{

SimCaptureEndpoint::SimCaptureEndpoint (AudioFilter& f, SampleSink& s, int frameMilliseconds)
    : PinEndpoint (f, filters::recordingPin, frameMilliseconds), sink (s)
{
}

void SimCaptureEndpoint::service() noexcept
{
    if (pin == nullptr)
        return;

    auto& queue = pin->frames();
    while (auto* done = queue.takeCompleted())
    {
        // The offset serves as the count of bytes filled; the cap keeps the copy inside `samples`,
        // which holds one frame.
        const uint32_t filled = done->offset < frameBytes ? done->offset : frameBytes;
        std::memcpy (samples.data(), done->data.data(), filled);
        sink.write ({samples.data(), filled / 2});
        queue.recycle (*done);
    }

    while (auto* frame = queue.takeEmpty())
        queue.submit (*frame, frameBytes);
}

} // namespace tz
