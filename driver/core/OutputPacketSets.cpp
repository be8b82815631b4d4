/*
 * Moves pointers to the two packet sets between a free and a ready ring; the sets themselves stay
 * in place, and both start out free.
 */
#include "driver/core/OutputPacketSets.h"

namespace tz
{

void OutputPacketSets::List::push (PacketSet* s) noexcept
{
    SpinLockGuard guard (lock);
    // Wraps round the ring: with head 1 and count 1 of 2 slots, the set goes to slot 0.
    if (count < items.size())
        items[(head + count++) % items.size()] = s;
}

PacketSet* OutputPacketSets::List::pop() noexcept
{
    SpinLockGuard guard (lock);
    if (count == 0)
        return nullptr;
    auto* s = items[head];
    head = (head + 1) % items.size();
    --count;
    return s;
}

size_t OutputPacketSets::List::size() const noexcept
{
    SpinLockGuard guard (lock);
    return count;
}

OutputPacketSets::OutputPacketSets()
{
    for (auto& s : sets)
        free.push (&s);
}

void OutputPacketSets::discardReady() noexcept
{
    // Each pop and push locks its own list, so the two locks are never held together.
    while (auto* s = ready.pop())
        free.push (s);
}

} // namespace tz
