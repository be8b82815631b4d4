// A reusable USB request: the request packet and its transfer block, allocated once per
// transfer slot and reused for every submission. The USB layer fills in the status and the
// packets' actual lengths and then runs the completion routine exactly once per submission,
// on success, on error and on cancellation alike.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace tz
{

struct IsoPacket
{
    uint32_t offset = 0;
    uint32_t length = 0;       // bytes asked for (OUT: bytes to send)
    uint32_t actualLength = 0; // bytes moved, written by the USB layer
    int32_t status = 0;
};

class UsbRequest
{
public:
    static constexpr int maxPackets = 10;

    using CompletionRoutine = void (*) (UsbRequest& request, void* context);

    explicit UsbRequest (uint32_t bufferBytes)
        : storage (std::make_unique<uint8_t[]> (bufferBytes)), capacity (bufferBytes)
    {
    }

    UsbRequest (const UsbRequest&) = delete;
    UsbRequest& operator= (const UsbRequest&) = delete;

    /** Prepares an isochronous transfer of `packetCount` packets on `endpoint` (bit 7 set
        for IN). Clears status and lengths; the caller fills the packets' offsets and lengths
        and sets the transfer length. */
    void setUpIsochronous (uint8_t endpoint, int packetCount) noexcept
    {
        endpointAddress = endpoint;
        numPackets = packetCount < 0 ? 0 : (packetCount > maxPackets ? maxPackets : packetCount);
        packetTable = {};
        transferLength = 0;
        completionStatus = 0;
    }

    void setCompletion (CompletionRoutine routine, void* context) noexcept
    {
        completion = routine;
        completionContext = context;
    }

    void* context() const noexcept { return completionContext; }

    uint8_t endpoint() const noexcept { return endpointAddress; }
    bool isIn() const noexcept { return (endpointAddress & 0x80) != 0; }

    std::span<uint8_t> buffer() noexcept { return {storage.get(), capacity}; }
    std::span<const uint8_t> buffer() const noexcept { return {storage.get(), capacity}; }

    int packetCount() const noexcept { return numPackets; }
    std::span<IsoPacket> packets() noexcept { return {packetTable.data(), size_t (numPackets)}; }
    std::span<const IsoPacket> packets() const noexcept { return {packetTable.data(), size_t (numPackets)}; }

    /** Bytes to transfer; after completion of an IN transfer, the bytes that arrived. */
    uint32_t transferLength = 0;

    int32_t status() const noexcept { return completionStatus; }

    /** Called by the USB layer only: records the final status and runs the routine. */
    void complete (int32_t status) noexcept
    {
        completionStatus = status;
        if (completion != nullptr)
            completion (*this, completionContext);
    }

private:
    std::unique_ptr<uint8_t[]> storage;
    uint32_t capacity = 0;
    uint8_t endpointAddress = 0;
    int numPackets = 0;
    std::array<IsoPacket, maxPackets> packetTable{};
    int32_t completionStatus = 0;
    CompletionRoutine completion = nullptr;
    void* completionContext = nullptr;
};

} // namespace tz
