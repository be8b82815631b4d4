// Interleaved 16-bit samples between exactly one writer thread and one reader thread, without
// locks: the sound server's thread on one side, the host's system-audio thread on the other.
// The two positions only grow; each side publishes its own with release and reads the other's
// with acquire. Storage is allocated once at construction; nothing allocates afterwards.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace tz
{

class SampleRing
{
public:
    explicit SampleRing (size_t capacitySamples)
        : storage (std::make_unique<int16_t[]> (capacitySamples)), size (capacitySamples)
    {
    }

    size_t capacity() const noexcept { return size; }

    /** Samples written and not yet read (either side may ask). */
    size_t fill() const noexcept
    {
        return written.load (std::memory_order_acquire) - taken.load (std::memory_order_acquire);
    }

    /** Writer: appends what fits and returns how many samples that was. */
    size_t write (std::span<const int16_t> samples) noexcept
    {
        const size_t end = written.load (std::memory_order_relaxed);
        const size_t room = size - (end - taken.load (std::memory_order_acquire));
        const size_t n = std::min (room, samples.size());
        const size_t at = end % size;
        const size_t firstRun = std::min (n, size - at);
        std::memcpy (storage.get() + at, samples.data(), firstRun * sizeof (int16_t));
        std::memcpy (storage.get(), samples.data() + firstRun, (n - firstRun) * sizeof (int16_t));
        written.store (end + n, std::memory_order_release);
        return n;
    }

    /** Reader: takes up to `out.size()` of the oldest samples and returns how many. */
    size_t read (std::span<int16_t> out) noexcept
    {
        const size_t start = taken.load (std::memory_order_relaxed);
        const size_t n = std::min (out.size(), written.load (std::memory_order_acquire) - start);
        const size_t at = start % size;
        const size_t firstRun = std::min (n, size - at);
        std::memcpy (out.data(), storage.get() + at, firstRun * sizeof (int16_t));
        std::memcpy (out.data() + firstRun, storage.get(), (n - firstRun) * sizeof (int16_t));
        taken.store (start + n, std::memory_order_release);
        return n;
    }

    /** Reader: drops the `n` oldest samples (as many as there are). */
    void discard (size_t n) noexcept
    {
        const size_t start = taken.load (std::memory_order_relaxed);
        const size_t available = written.load (std::memory_order_acquire) - start;
        taken.store (start + std::min (n, available), std::memory_order_release);
    }

    /** Reader: drops everything written so far. */
    void discardAll() noexcept { taken.store (written.load (std::memory_order_acquire), std::memory_order_release); }

private:
    std::unique_ptr<int16_t[]> storage;
    const size_t size;
    alignas (64) std::atomic<size_t> written{0};
    alignas (64) std::atomic<size_t> taken{0};
};

} // namespace tz
