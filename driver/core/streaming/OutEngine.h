// The playback stream: two isochronous OUT transfers on the device's playback pipe. Each
// submission carries the oldest ready packet set (its packets copy the IN packet lengths of
// the period that produced it) or, when none is ready, silence sized like the last IN
// packets. Once started and kicked by a period, the stream keeps both transfers in flight.
#pragma once

#include "driver/core/streaming/OutputPacketSets.h"
#include "driver/core/streaming/PeriodHandler.h"
#include "driver/core/streaming/TransferSlotList.h"
#include "driver/usb/UsbDevice.h"

#include <atomic>
#include <memory>

namespace tz
{

class OutEngine : public OutStream
{
public:
    static constexpr size_t slotCount = 2;
    static constexpr uint32_t packetBytes = 192;
    static constexpr int maxPackets = UsbRequest::maxPackets;

    OutEngine (UsbDevice& device, uint8_t endpoint, const std::atomic<int32_t>& usbBuffer, OutputPacketSets& sets);

    /** Stops first. */
    ~OutEngine() override;

    OutEngine (const OutEngine&) = delete;
    OutEngine& operator= (const OutEngine&) = delete;

    void start() noexcept { running = true; }

    /** Cancels both transfers and returns once neither is in flight; nothing if not running. */
    void stop();

    bool isRunning() const noexcept { return running.load(); }
    size_t busyTransfers() const noexcept { return busy.size(); }

    void noteInPacketLengths (std::span<const uint32_t> lengths) noexcept override;
    void kick() noexcept override;

private:
    struct Slot
    {
        OutEngine* engine = nullptr;
        std::unique_ptr<UsbRequest> request;
    };

    static void completed (UsbRequest& request, void* context) noexcept;
    void submitOne() noexcept;
    void fillFromSet (UsbRequest& r, PacketSet& set) noexcept;
    void fillSilence (UsbRequest& r) noexcept;

    UsbDevice& device;
    const uint8_t endpoint;
    const std::atomic<int32_t>& usbBuffer;
    OutputPacketSets& packetSets;

    std::array<Slot, slotCount> slots;
    TransferSlotList<Slot, slotCount> idle, busy;
    std::atomic<bool> running{false};
    std::atomic<int> inFlight{0};

    // The last IN packet lengths, for silence; 192-byte packets until a period has been seen.
    std::array<std::atomic<uint32_t>, maxPackets> lastInLengths{};
    std::atomic<int> lastInCount{0};
};

} // namespace tz
