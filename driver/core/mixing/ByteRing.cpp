/*
 * Keeps bytes in a fixed buffer described by head and count, from which the write position is
 * derived, so a full ring and an empty one differ by count. push and pushWithinLimit take the lock
 * and check for room before they call copyIn, which does neither.
 */
#include "driver/core/mixing/ByteRing.h"

#include <cstring>

namespace tz
{

ByteRing::ByteRing (size_t capacityBytes) : storage (std::make_unique<uint8_t[]> (capacityBytes)), size (capacityBytes)
{
}

size_t ByteRing::fill() const noexcept
{
    SpinLockGuard guard (lock);
    return count;
}

void ByteRing::copyIn (std::span<const uint8_t> bytes) noexcept
{
    // With size 10, head 7 and count 2 the tail is 9: of four bytes, one goes to index 9 and three
    // to 0..2.
    const size_t tail = (head + count) % size;
    const size_t first = bytes.size() < size - tail ? bytes.size() : size - tail;
    std::memcpy (storage.get() + tail, bytes.data(), first);
    std::memcpy (storage.get(), bytes.data() + first, bytes.size() - first);
    count += bytes.size();
}

bool ByteRing::push (std::span<const uint8_t> bytes) noexcept
{
    SpinLockGuard guard (lock);
    if (bytes.size() > size - count)
        return false;
    copyIn (bytes);
    return true;
}

bool ByteRing::pushWithinLimit (std::span<const uint8_t> bytes, size_t limit) noexcept
{
    SpinLockGuard guard (lock);
    if (bytes.size() > size - count || count + bytes.size() > limit)
        return false;
    copyIn (bytes);
    return true;
}

bool ByteRing::pop (std::span<uint8_t> out) noexcept
{
    SpinLockGuard guard (lock);
    if (out.size() > count)
        return false;

    const size_t first = out.size() < size - head ? out.size() : size - head;
    std::memcpy (out.data(), storage.get() + head, first);
    std::memcpy (out.data() + first, storage.get(), out.size() - first);
    head = (head + out.size()) % size;
    count -= out.size();
    // An empty ring restarts at 0, so the next push does not wrap.
    if (count == 0)
        head = 0;
    return true;
}

void ByteRing::clear() noexcept
{
    SpinLockGuard guard (lock);
    head = 0;
    count = 0;
}

} // namespace tz
