// A byte ring under its own spin lock. Pushes and pops are all-or-nothing: a push that does
// not fit is dropped whole, a pop takes n bytes only when at least n are there. Storage is
// allocated once at construction.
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

private:
    void copyIn (std::span<const uint8_t> bytes) noexcept;

    mutable SpinLock lock;
    std::unique_ptr<uint8_t[]> storage;
    size_t size = 0;
    size_t head = 0;  // oldest byte
    size_t count = 0; // bytes held
};

} // namespace tz
