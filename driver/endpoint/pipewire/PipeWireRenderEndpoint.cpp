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

    if (ring.write (samples) < samples.size())
        ++overflows;

    // Everything between this cycle's last frame and what the device plays now, to the service
    // thread's period: whole pin frames would step the measure by 10 ms at a time.
    noteFill (ring.fill() + pinSamples.load (std::memory_order_relaxed), bytes / 4);
}

void PipeWireRenderEndpoint::service() noexcept
{
    if (pin == nullptr)
        return;

    auto& queue = pin->frames();
    while (auto* done = queue.takeCompleted())
        queue.recycle (*done);

    const auto cycles = processCycles.load (std::memory_order_acquire);
    quietVisits = cycles == seenCycles ? quietVisits + 1 : 0;
    seenCycles = cycles;
    // An application that stopped leaves the node streaming a while with nothing coming.
    const bool running = streaming.load() && quietVisits <= 2 * servicePeriodsPerCycle() + 2;
    const bool fedBefore = primed;
    if (!primed)
    {
        if (running && ring.fill() < primeSamples())
        {
            pinSamples.store (uint32_t (queue.queuedRemainingBytes() / 2), std::memory_order_relaxed);
            return;
        }
        primed = running;
    }

    if (running && dropStallBacklog())
        resettle = true;

    // The pin holds up to `framesAhead` frames' worth, in partial frames where the ring has less
    // than a frame: what arrived is on its way to the device, not stranded behind a frame size.
    const uint64_t ahead = uint64_t (framesAhead) * frameBytes;
    auto queued = queue.queuedRemainingBytes();
    if (fedBefore && running && queued == 0)
    {
        // The device has played silence since the last visit (or is about to).
        ++underruns;
        resettle = true;
        if (ring.fill() < primeSamples())
        {
            primed = false;
            return;
        }
    }

    while (queued < ahead)
    {
        const size_t available = ring.fill();
        if (available == 0)
            break;
        auto* frame = queue.takeEmpty();
        if (frame == nullptr)
            break;
        const size_t room = size_t (std::min<uint64_t> (ahead - queued, frameBytes)) / 2;
        const size_t n = ring.read ({samples.data(), std::min (available, room)});
        std::memcpy (frame->data.data(), samples.data(), n * 2);
        queue.submit (*frame, uint32_t (n * 2));
        queued += n * 2;
    }
    pinSamples.store (uint32_t (queued / 2), std::memory_order_relaxed);
}

} // namespace tz
