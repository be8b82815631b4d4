#include "driver/core/streaming/OutputPacketSets.h"

namespace tz
{

PacketSet* OutputPacketSets::takeFree() noexcept
{
    for (size_t i = 0; i < setCount; ++i)
    {
        // Only this caller moves a set out of free, so a plain store claims it; the acquire
        // load orders the consumer's last reads of the set before the period's writes.
        if (stateOf (marks[i].load (std::memory_order_acquire)) == free)
        {
            marks[i].store (filling, std::memory_order_relaxed);
            return &sets[i];
        }
    }
    return nullptr;
}

void OutputPacketSets::pushReady (PacketSet& set) noexcept
{
    marks[indexOf (set)].store ((++periodNumber << 2) | ready, std::memory_order_release);
}

size_t OutputPacketSets::oldestReady (uint64_t& mark) const noexcept
{
    size_t oldest = setCount;
    for (size_t i = 0; i < setCount; ++i)
    {
        const uint64_t m = marks[i].load (std::memory_order_acquire);
        if (stateOf (m) == ready && (oldest == setCount || m < mark))
        {
            oldest = i;
            mark = m;
        }
    }
    return oldest;
}

PacketSet* OutputPacketSets::takeReady() noexcept
{
    for (;;)
    {
        uint64_t oldestMark = 0;
        const size_t oldest = oldestReady (oldestMark);
        if (oldest == setCount)
            return nullptr;

        // A set made ready before this one may have been missed by the look (it became ready
        // after its mark was read). Having seen this one, every older one is visible now.
        uint64_t again = 0;
        if (oldestReady (again) != oldest || again != oldestMark)
            continue;

        // Another consumer may have claimed it meanwhile: look again.
        if (marks[oldest].compare_exchange_strong (oldestMark, (oldestMark & ~uint64_t (3)) | taken,
                                                   std::memory_order_acquire, std::memory_order_relaxed))
            return &sets[oldest];
    }
}

void OutputPacketSets::release (PacketSet& set) noexcept
{
    marks[indexOf (set)].store (free, std::memory_order_release);
}

void OutputPacketSets::discardReady() noexcept
{
    for (auto& mark : marks)
    {
        uint64_t seen = mark.load (std::memory_order_relaxed);
        while (stateOf (seen) == ready && !mark.compare_exchange_weak (seen, free, std::memory_order_acq_rel))
        {
        }
    }
}

size_t OutputPacketSets::readyCount() const noexcept
{
    size_t n = 0;
    for (const auto& mark : marks)
        n += stateOf (mark.load (std::memory_order_acquire)) == ready ? 1 : 0;
    return n;
}

} // namespace tz
