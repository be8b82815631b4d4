// The capture stream: five isochronous IN transfers kept in flight on the device's capture
// pipe. Each completed transfer is one USB period: its packets are assembled and handed to
// the period handler, and the transfer is resubmitted from its completion to keep the
// stream gap-free. A failed transfer waits on the idle list until the watchdog thread
// resubmits it (every 22 ms).
#pragma once

#include "driver/core/streaming/PeriodHandler.h"
#include "driver/core/streaming/TransferSlotList.h"
#include "driver/kernel/Clock.h"
#include "driver/kernel/KernelEvent.h"
#include "driver/kernel/SystemThread.h"
#include "driver/usb/UsbDevice.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace tz
{

class InEngine
{
public:
    static constexpr size_t slotCount = 5;
    static constexpr uint32_t packetBytes = 192;              // the most one packet carries
    static constexpr int maxPackets = UsbRequest::maxPackets; // room in each transfer
    static constexpr size_t assemblyBytes = 23040;
    static constexpr int watchdogPriority = 31;

    /** How long a failed transfer waits on the idle list before the watchdog submits it again.
        One wait on the stop event rather than eleven short ones: a stop still ends it at once,
        and an idle host is not woken 500 times a second. */
    static constexpr std::chrono::milliseconds watchdogInterval{22};

    InEngine (UsbDevice& device, uint8_t endpoint, const std::atomic<int32_t>& usbBuffer, PeriodHandler& handler,
              Clock& clock);

    /** Stops first. */
    ~InEngine();

    InEngine (const InEngine&) = delete;
    InEngine& operator= (const InEngine&) = delete;

    /** Submits every idle transfer and starts the watchdog; nothing if running. */
    void start();

    /** Stops the watchdog, cancels every transfer and returns once all of them have
        completed (so nothing of the engine is in use any more); nothing if not running. */
    void stop();

    bool isRunning() const noexcept { return running.load(); }
    size_t idleTransfers() const noexcept { return idle.size(); }
    size_t busyTransfers() const noexcept { return busy.size(); }

private:
    struct Slot
    {
        InEngine* engine = nullptr;
        std::unique_ptr<UsbRequest> request;
    };

    static void completed (UsbRequest& request, void* context) noexcept;
    void setUp (Slot& slot) noexcept;
    void submitIdleTransfers() noexcept;
    void watchdogLoop() noexcept;
    void cancelBusyTransfers() noexcept;

    UsbDevice& device;
    const uint8_t endpoint;
    const std::atomic<int32_t>& usbBuffer;
    PeriodHandler& handler;
    Clock& clock;

    std::array<Slot, slotCount> slots;
    TransferSlotList<Slot, slotCount> idle, busy;
    std::atomic<bool> running{false};
    std::atomic<int> inFlight{0};

    KernelEvent watchdogStop;
    std::unique_ptr<SystemThread> watchdog;

    // The period path: assembly buffer and packet lengths, shared by all completions, so a
    // period (assembly and handler) runs under this lock and never two at once.
    SpinLock periodLock;
    std::unique_ptr<uint8_t[]> assembly;
    std::array<uint32_t, maxPackets> lengths{};
};

} // namespace tz
