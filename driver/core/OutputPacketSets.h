// The headphone output of finished periods on its way to the OUT stream: two packet sets
// that move from the free list to the ready list (FIFO) and back, each list under its own
// spin lock. A set records the period's bytes, its packet count and the IN packet lengths
// that the OUT packets copy.
#pragma once

#include "driver/kernel/SpinLock.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace tz
{

struct PacketSet
{
    static constexpr size_t maxPackets = 128;
    static constexpr size_t dataBytes = 23040;

    uint32_t byteCount = 0;
    uint32_t packetCount = 0;
    std::array<uint32_t, maxPackets> packetLengths{};
    std::unique_ptr<uint8_t[]> data = std::make_unique<uint8_t[]> (dataBytes);

    std::span<uint8_t> bytes() noexcept { return {data.get(), dataBytes}; }
};

class OutputPacketSets
{
public:
    static constexpr size_t setCount = 2;

    OutputPacketSets();

    PacketSet* takeFree() noexcept { return free.pop(); }
    void pushReady (PacketSet& set) noexcept { ready.push (&set); }
    PacketSet* takeReady() noexcept { return ready.pop(); }
    void release (PacketSet& set) noexcept { free.push (&set); }

    /** Everything ready goes back to the free list (engine stop). */
    void discardReady() noexcept;

    size_t readyCount() const noexcept { return ready.size(); }

private:
    class List
    {
    public:
        void push (PacketSet* s) noexcept;
        PacketSet* pop() noexcept;
        size_t size() const noexcept;

    private:
        mutable SpinLock lock;
        std::array<PacketSet*, setCount> items{};
        size_t head = 0, count = 0;
    };

    std::array<PacketSet, setCount> sets;
    List free, ready;
};

} // namespace tz
