#include "driver/core/streaming/InEngine.h"

#include "protocol/ControlPacket.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace tz
{

InEngine::InEngine (UsbDevice& d, uint8_t ep, const std::atomic<int32_t>& n, PeriodHandler& h, Clock& c)
    : device (d), endpoint (ep), usbBuffer (n), handler (h), clock (c),
      assembly (std::make_unique<uint8_t[]> (assemblyBytes))
{
    for (auto& slot : slots)
    {
        slot.engine = this;
        slot.request = std::make_unique<UsbRequest> (packetBytes * maxPackets);
        slot.request->setCompletion (completed, &slot);
        idle.push (&slot);
    }
}

InEngine::~InEngine()
{
    stop();
}

void InEngine::setUp (Slot& slot) noexcept
{
    const int32_t n = std::clamp<int32_t> (usbBuffer.load(), 1, maxPackets);
    auto& r = *slot.request;
    std::memset (r.buffer().data(), 0, r.buffer().size());
    r.setUpIsochronous (endpoint, n);
    for (int k = 0; k < n; ++k)
        r.packets()[size_t (k)] = {packetBytes * uint32_t (k), 0, 0, 0};
    r.transferLength = packetBytes * uint32_t (n);
}

void InEngine::submitIdleTransfers() noexcept
{
    // Take the idle slots first: a submission that fails at once puts its slot straight back.
    std::array<Slot*, slotCount> taken{};
    size_t count = 0;
    while (count < slotCount)
        if (auto* s = idle.pop())
            taken[count++] = s;
        else
            break;

    for (size_t i = 0; i < count; ++i)
    {
        busy.push (taken[i]);
        setUp (*taken[i]);
        ++inFlight;
        device.submitIsochronous (*taken[i]->request);
    }
}

void InEngine::start()
{
    if (running.exchange (true))
        return;

    submitIdleTransfers();
    watchdogStop.reset();
    watchdog = std::make_unique<SystemThread> ([this] { watchdogLoop(); }, watchdogPriority);
}

void InEngine::watchdogLoop() noexcept
{
    for (;;)
    {
        if (clock.delay (watchdogInterval, watchdogStop))
            return;

        if (running.load())
            submitIdleTransfers();
    }
}

void InEngine::cancelBusyTransfers() noexcept
{
    std::array<Slot*, slotCount> current{};
    const size_t n = busy.snapshot (current);
    for (size_t i = 0; i < n; ++i)
        device.cancel (*current[i]->request);
}

void InEngine::stop()
{
    if (!running.exchange (false))
        return;

    watchdogStop.set();
    watchdog.reset();

    // A completion that saw the engine running just before may resubmit once more; cancel
    // again until nothing is in flight.
    for (;;)
    {
        cancelBusyTransfers();
        if (inFlight.load() == 0)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void InEngine::completed (UsbRequest& r, void* context) noexcept
{
    auto& slot = *static_cast<Slot*> (context);
    auto& e = *slot.engine;
    const int32_t status = r.status();

    if (ctl::isSuccess (status) && r.transferLength > 0)
    {
        SpinLockGuard period (e.periodLock);

        // The device's lengths are not trusted: a packet never counts for more than 192 bytes
        // nor reaches past its place in the buffer.
        size_t c = 0;
        const auto packets = r.packets();
        const auto buffer = r.buffer();
        for (size_t k = 0; k < packets.size(); ++k)
        {
            const auto& packet = packets[k];
            const size_t room = packet.offset < buffer.size() ? buffer.size() - packet.offset : 0;
            const auto length = uint32_t (std::min<size_t> ({packet.actualLength, packetBytes, room}));
            std::memcpy (e.assembly.get() + c, buffer.data() + packet.offset, length);
            e.lengths[k] = length;
            c += length;
        }
        e.handler.onPeriod ({e.assembly.get(), c}, {e.lengths.data(), packets.size()});
    }

    if (status == ctl::StatusSuccess && e.running.load())
    {
        // Resubmitted at once; the slot stays busy and the count of transfers in flight is
        // unchanged (a submission that fails at once runs this routine again).
        e.setUp (slot);
        e.device.submitIsochronous (r);
        return;
    }

    e.busy.remove (&slot);
    e.idle.push (&slot);
    --e.inFlight;
}

} // namespace tz
