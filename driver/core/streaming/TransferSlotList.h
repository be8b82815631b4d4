// A list of transfer slots (an engine's idle or busy list) under its own spin lock. Fixed
// capacity: it never allocates.
#pragma once

#include "driver/kernel/SpinLock.h"

#include <array>
#include <cstddef>

namespace tz
{

template <typename Slot, size_t capacity> class TransferSlotList
{
public:
    void push (Slot* slot) noexcept
    {
        SpinLockGuard guard (lock);
        if (count < capacity)
            items[count++] = slot;
    }

    Slot* pop() noexcept
    {
        SpinLockGuard guard (lock);
        if (count == 0)
            return nullptr;
        Slot* s = items[0];
        for (size_t i = 1; i < count; ++i)
            items[i - 1] = items[i];
        --count;
        return s;
    }

    bool remove (Slot* slot) noexcept
    {
        SpinLockGuard guard (lock);
        for (size_t i = 0; i < count; ++i)
        {
            if (items[i] != slot)
                continue;
            for (size_t j = i + 1; j < count; ++j)
                items[j - 1] = items[j];
            --count;
            return true;
        }
        return false;
    }

    /** Copies the current members out (to act on them without holding the lock). */
    size_t snapshot (std::array<Slot*, capacity>& out) const noexcept
    {
        SpinLockGuard guard (lock);
        for (size_t i = 0; i < count; ++i)
            out[i] = items[i];
        return count;
    }

    size_t size() const noexcept
    {
        SpinLockGuard guard (lock);
        return count;
    }

private:
    mutable SpinLock lock;
    std::array<Slot*, capacity> items{};
    size_t count = 0;
};

} // namespace tz
