// The headphone output of finished periods on its way to the OUT stream: two packet sets
// that go from free to ready (in the order the periods made them) and back. A set records
// the period's bytes, its packet count and the IN packet lengths that the OUT packets copy.
//
// The hand-off takes no lock. Each set carries one atomic mark: its state and, once ready,
// the number of the period that made it. Only the period handler (one period at a time)
// takes free sets and makes them ready, so it needs no locked operation: a release store
// publishes the filled set. Consumers (the OUT submissions, which may run at once) claim the
// oldest ready set with a compare-and-swap and give it back with a release store. A period
// therefore costs no locked operation here, and taking a set costs one.
#pragma once

#include <array>
#include <atomic>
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

    /** A free set for the period to fill, or nullptr (the period handler's alone). */
    PacketSet* takeFree() noexcept;

    /** The set the period filled becomes the newest ready one (the period handler's alone). */
    void pushReady (PacketSet& set) noexcept;

    /** Claims the oldest ready set, or nullptr. */
    PacketSet* takeReady() noexcept;

    /** A claimed set goes back to free. */
    void release (PacketSet& set) noexcept;

    /** Everything ready goes back to free (engine stop). */
    void discardReady() noexcept;

    size_t readyCount() const noexcept;

private:
    // A mark is (period number << 2) | state.
    enum State : uint64_t
    {
        free = 0,
        filling = 1,
        ready = 2,
        taken = 3
    };
    static constexpr State stateOf (uint64_t mark) noexcept { return State (mark & 3); }

    /** The ready set of the oldest period (its mark in `mark`), or setCount if none. */
    size_t oldestReady (uint64_t& mark) const noexcept;

    size_t indexOf (const PacketSet& set) const noexcept { return size_t (&set - sets.data()); }

    std::array<PacketSet, setCount> sets;
    std::array<std::atomic<uint64_t>, setCount> marks{};
    uint64_t periodNumber = 0; // the period handler's own
};

} // namespace tz
