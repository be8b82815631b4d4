// A byte ring under its own spin lock. Pushes are all-or-nothing: a push that does not fit
// is dropped whole. Pops take n bytes only when at least n are there, except popAtMostInPlace,
// which takes what is there up to n. Storage is allocated once at construction.
#pragma once

#include "driver/kernel/SpinLock.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tz
{

class ByteRing
{
public:
    explicit ByteRing (size_t capacityBytes);

    size_t capacity() const noexcept { return size; }
    size_t fill() const noexcept;

    bool push (std::span<const uint8_t> bytes) noexcept;

    /** Appends only if the fill afterwards would be at most `limit` bytes. */
    bool pushWithinLimit (std::span<const uint8_t> bytes, size_t limit) noexcept;

    bool pop (std::span<uint8_t> out) noexcept;
    void clear() noexcept;

    /** Takes the `n` oldest bytes, if there are that many, by handing them to `consume` in
        place: as one span, or as two when they wrap around the end (the second may be
        empty). The ring's lock is held meanwhile. */
    template <typename Consume> bool popInPlace (size_t n, Consume&& consume) noexcept
    {
        SpinLockGuard guard (lock);
        if (n > count)
            return false;
        const size_t first = n < size - head ? n : size - head;
        consume (std::span<const uint8_t> (storage.get() + head, first),
                 std::span<const uint8_t> (storage.get(), n - first));
        head = (head + n) % size;
        count -= n;
        if (count == 0)
            head = 0;
        return true;
    }

    /** Takes up to `n` of the oldest bytes, whole units of `unit` bytes only, in place as
        popInPlace does (`consume` is not called when there is not one unit). Returns the
        bytes taken. */
    template <typename Consume> size_t popAtMostInPlace (size_t n, size_t unit, Consume&& consume) noexcept
    {
        SpinLockGuard guard (lock);
        const size_t taken = (n < count ? n : count) / unit * unit;
        if (taken == 0)
            return 0;
        const size_t first = taken < size - head ? taken : size - head;
        consume (std::span<const uint8_t> (storage.get() + head, first),
                 std::span<const uint8_t> (storage.get(), taken - first));
        head = (head + taken) % size;
        count -= taken;
        if (count == 0)
            head = 0;
        return taken;
    }

    /** Appends `n` bytes, if they fit, by letting `produce` write them in place (one or two
        spans, as for popInPlace). The ring's lock is held meanwhile. */
    template <typename Produce> bool pushInPlace (size_t n, Produce&& produce) noexcept
    {
        SpinLockGuard guard (lock);
        if (n > size - count)
            return false;
        const size_t tail = (head + count) % size;
        const size_t first = n < size - tail ? n : size - tail;
        produce (std::span<uint8_t> (storage.get() + tail, first), std::span<uint8_t> (storage.get(), n - first));
        count += n;
        return true;
    }

private:
    void copyIn (std::span<const uint8_t> bytes) noexcept;

    mutable SpinLock lock;
    std::unique_ptr<uint8_t[]> storage;
    size_t size = 0;
    size_t head = 0;  // oldest byte
    size_t count = 0; // bytes held
};

} // namespace tz
