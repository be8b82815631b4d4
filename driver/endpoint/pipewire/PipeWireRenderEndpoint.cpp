#include "driver/endpoint/pipewire/PipeWireRenderEndpoint.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <cstring>

namespace tz
{

PipeWireRenderEndpoint::PipeWireRenderEndpoint (AudioFilter& filter, PipeWireConnection& connection,
                                                PipeWireNodeNames names)
    : PipeWireStreamEndpoint (filter, connection, std::move (names), Kind::sink)
{
}

PipeWireRenderEndpoint::~PipeWireRenderEndpoint()
{
    close();
}

void PipeWireRenderEndpoint::process (pw_buffer& buffer) noexcept
{
    auto& data = buffer.buffer->datas[0];
    if (data.data == nullptr || data.chunk == nullptr)
        return;

    const uint32_t offset = std::min (data.chunk->offset, data.maxsize);
    const uint32_t bytes = std::min (data.chunk->size, data.maxsize - offset);
    const std::span<const int16_t> samples (
        reinterpret_cast<const int16_t*> (static_cast<const uint8_t*> (data.data) + offset), bytes / 2);

    if (const auto written = ring.write (samples); written < samples.size())
        overflows += samples.size() - written;

    const auto queued = openPin() != nullptr ? size_t (pin->frames().queuedFrames()) * (frameBytes / 2) : 0;
    noteFill (ring.fill() + queued, bytes / 4);
}

void PipeWireRenderEndpoint::service() noexcept
{
    if (pin == nullptr)
        return;

    auto& queue = pin->frames();
    while (auto* done = queue.takeCompleted())
        queue.recycle (*done);

    const size_t frameSamples = frameBytes / 2;
    const auto cycles = processCycles.load (std::memory_order_acquire);
    quietVisits = cycles == seenCycles ? quietVisits + 1 : 0;
    seenCycles = cycles;
    // An application that stopped leaves the node streaming a while with nothing coming.
    const bool running = streaming.load() && quietVisits <= 2 * servicePeriodsPerCycle() + 2;
    if (!primed)
    {
        if (running && ring.fill() < primeSamples())
            return;
        primed = running;
    }

    while (queue.queuedFrames() < framesAhead)
    {
        const size_t available = ring.fill();
        // Mid-stream only whole frames go; once the stream stops, its tail goes too.
        if (available == 0 || (running && available < frameSamples))
        {
            if (running && queue.queuedFrames() == 0)
            {
                ++underruns;
                primed = false;
            }
            return;
        }
        auto* frame = queue.takeEmpty();
        if (frame == nullptr)
            return;
        const size_t n = ring.read ({samples.data(), std::min (available, frameSamples)});
        std::memcpy (frame->data.data(), samples.data(), n * 2);
        queue.submit (*frame, uint32_t (n * 2));
    }
}

} // namespace tz
