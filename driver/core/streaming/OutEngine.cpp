/*
 * Keeps the device's output pipe fed with isochronous transfers, carrying ready packet sets or,
 * when there is none, silence. A kick starts the transfers when none is busy; from then on each
 * successful completion submits the next one itself. Slots move between the idle and busy lists,
 * and inFlight counts submissions whose completion has not finished, which is what stop waits for.
 */
#include "driver/core/streaming/OutEngine.h"

#include "protocol/ControlPacket.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace tz
{

OutEngine::OutEngine (UsbDevice& d, uint8_t ep, const std::atomic<int32_t>& n, OutputPacketSets& sets)
    : device (d), endpoint (ep), usbBuffer (n), packetSets (sets)
{
    for (auto& slot : slots)
    {
        slot.engine = this;
        slot.request = std::make_unique<UsbRequest> (packetBytes * maxPackets);
        slot.request->setCompletion (completed, &slot);
        idle.push (&slot);
    }
}

OutEngine::~OutEngine()
{
    stop();
}

void OutEngine::stop()
{
    if (!running.exchange (false))
        return;

    // A completion that saw running still true may submit once more after the snapshot, so
    // cancelling repeats until the count is zero.
    for (;;)
    {
        std::array<Slot*, slotCount> current{};
        const size_t n = busy.snapshot (current);
        for (size_t i = 0; i < n; ++i)
            device.cancel (*current[i]->request);
        if (inFlight.load() == 0)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void OutEngine::noteInPacketLengths (std::span<const uint32_t> lengths) noexcept
{
    const size_t n = std::min (lengths.size(), lastInLengths.size());
    for (size_t k = 0; k < n; ++k)
        lastInLengths[k].store (std::min (lengths[k], packetBytes), std::memory_order_relaxed);
    // Published after the lengths; the release pairs with the acquire in fillSilence, so a reader
    // that sees this count also sees its lengths.
    lastInCount.store (int (n), std::memory_order_release);
}

void OutEngine::kick() noexcept
{
    // While a transfer is busy, completions carry the stream on.
    if (!running.load() || busy.size() != 0)
        return;

    for (size_t i = 0; i < slotCount; ++i)
        submitOne();
}

void OutEngine::fillFromSet (UsbRequest& r, PacketSet& set) noexcept
{
    const int count = int (std::min<uint32_t> (set.packetCount, uint32_t (maxPackets)));
    r.setUpIsochronous (endpoint, count);

    const auto buffer = r.buffer();
    uint32_t offset = 0;
    for (int k = 0; k < count; ++k)
    {
        // Never more than a packet's limit, the set's bytes or the transfer's room.
        uint32_t length = std::min (set.packetLengths[size_t (k)], packetBytes);
        // If packetBytes allows 180, a 400-byte set listing three packets of 180 is sent as 180,
        // 180 and 40.
        length = std::min (
            {length, set.byteCount > offset ? set.byteCount - offset : 0u, uint32_t (buffer.size()) - offset});
        std::memcpy (buffer.data() + offset, set.data.get() + offset, length);
        r.packets()[size_t (k)] = {offset, length, 0, 0};
        offset += length;
    }
    r.transferLength = offset;
}

void OutEngine::fillSilence (UsbRequest& r) noexcept
{
    // Silence is paced like the capture stream: as many packets as the USB buffer setting,
    // each as long as the matching IN packet of the last period.
    const int count = std::clamp<int32_t> (usbBuffer.load(), 1, maxPackets);
    const int known = lastInCount.load (std::memory_order_acquire);
    r.setUpIsochronous (endpoint, count);

    uint32_t offset = 0;
    for (int k = 0; k < count; ++k)
    {
        // Known lengths repeat when there are too few: 6 packets with 4 known use 0, 1, 2, 3, 0,
        // 1. Before any are known, packets are full size.
        const uint32_t length =
            known > 0 ? lastInLengths[size_t (k % known)].load (std::memory_order_relaxed) : packetBytes;
        r.packets()[size_t (k)] = {offset, length, 0, 0};
        offset += length;
    }
    std::memset (r.buffer().data(), 0, offset);
    r.transferLength = offset;
}

void OutEngine::submitOne() noexcept
{
    auto* slot = idle.pop();
    if (slot == nullptr)
        return;

    auto& r = *slot->request;
    if (auto* set = packetSets.takeReady())
    {
        fillFromSet (r, *set);
        // The bytes are already copied into the request, so the set can go back before the
        // transfer is sent.
        packetSets.release (*set);
    }
    else
    {
        fillSilence (r);
    }

    // Listed and counted before submitting, because the completion removes the slot and lowers the
    // count.
    busy.push (slot);
    ++inFlight;
    device.submitIsochronous (r);
}

void OutEngine::completed (UsbRequest& r, void* context) noexcept
{
    auto& slot = *static_cast<Slot*> (context);
    auto& e = *slot.engine;

    // Made idle first, so that submitOne below has a slot to take.
    e.busy.remove (&slot);
    e.idle.push (&slot);

    // A failed transfer is not resubmitted here; the next period's kick restarts the stream.
    if (r.status() == ctl::StatusSuccess && e.running.load())
        e.submitOne();

    // Lowered last: a resubmission has already raised the count, so stop cannot see zero while
    // this routine still uses the engine.
    --e.inFlight;
}

} // namespace tz
