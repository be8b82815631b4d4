#include "driver/endpoint/pipewire/PipeWireCaptureEndpoint.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <cstring>

namespace tz
{

PipeWireCaptureEndpoint::PipeWireCaptureEndpoint (AudioFilter& filter, PipeWireConnection& connection,
                                                  PipeWireNodeNames names)
    : PipeWireStreamEndpoint (filter, connection, std::move (names), Kind::source)
{
}

PipeWireCaptureEndpoint::~PipeWireCaptureEndpoint()
{
    close();
}

void PipeWireCaptureEndpoint::service() noexcept
{
    if (pin == nullptr)
        return;

    auto& queue = pin->frames();
    const bool running = streaming.load();
    // Every frame filled and none offered since: the mixer has had nowhere to put the recording.
    if (running && queue.queuedFrames() == 0 && sawQueued)
        ++overflows;
    sawQueued = true;
    while (auto* done = queue.takeCompleted())
    {
        // While nobody records, the recording is dropped here rather than left to grow stale.
        const uint32_t filled = std::min (done->offset, frameBytes);
        std::memcpy (samples.data(), done->data.data(), filled);
        if (running && ring.write ({samples.data(), filled / 2}) < filled / 2)
            ++overflows;
        queue.recycle (*done);
    }

    while (auto* frame = queue.takeEmpty())
        queue.submit (*frame, frameBytes);
    pinSamples.store (queue.leadingOffset() / 2, std::memory_order_relaxed);
}

void PipeWireCaptureEndpoint::process (pw_buffer& buffer) noexcept
{
    auto& data = buffer.buffer->datas[0];
    if (data.data == nullptr || data.chunk == nullptr)
        return;

    // The next recording starts from fresh audio, not from what waited while it was stopped.
    if (restarted.exchange (false))
    {
        ring.discardAll();
        primed = false;
    }

    uint32_t frames = data.maxsize / 4;
    if (buffer.requested != 0)
        frames = std::min (frames, uint32_t (buffer.requested));
    const size_t wanted = size_t (frames) * 2;
    auto* out = static_cast<int16_t*> (data.data);

    // What the device recorded and this cycle has not taken yet, to the service thread's
    // period: the ring and the part of a pin frame still being filled.
    const size_t buffered = ring.fill();
    noteFill (buffered + pinSamples.load (std::memory_order_relaxed), frames);
    if (!primed && buffered >= primeSamples())
        primed = true;

    size_t n = 0;
    if (primed)
    {
        if (dropStallBacklog())
            resettle = true;
        n = ring.read ({out, wanted});
        if (n < wanted)
        {
            ++underruns;
            primed = false;
            resettle = true;
        }
    }
    std::fill (out + n, out + wanted, int16_t (0));

    data.chunk->offset = 0;
    data.chunk->stride = 4;
    data.chunk->size = frames * 4;
}

} // namespace tz
