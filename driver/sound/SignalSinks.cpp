/*
 * Stores or streams the samples it is given, with a mutex in each sink so that writing can overlap
 * reading back, clearing or closing.
 */
#include "driver/sound/SignalSinks.h"

namespace tz
{

MemorySink::MemorySink (size_t capacitySamples)
{
    kept.reserve (capacitySamples);
}

void MemorySink::write (std::span<const int16_t> stereo) noexcept
{
    std::lock_guard lock (mutex);
    // Stays within the reserved capacity, so the insert never reallocates: with capacity 10, 8
    // kept and 4 offered, 2 are stored and the count grows by 4.
    const size_t room = kept.capacity() - kept.size();
    const size_t n = stereo.size() < room ? stereo.size() : room;
    kept.insert (kept.end(), stereo.begin(), stereo.begin() + std::ptrdiff_t (n));
    written += stereo.size();
}

std::vector<int16_t> MemorySink::samples() const
{
    std::lock_guard lock (mutex);
    return kept;
}

void MemorySink::clear()
{
    std::lock_guard lock (mutex);
    // Clearing a vector leaves its capacity, so later writes still need no allocation.
    kept.clear();
    written = 0;
}

WavFileSink::WavFileSink (const std::filesystem::path& file, int sampleRate) : writer (file, sampleRate) {}

void WavFileSink::write (std::span<const int16_t> stereo) noexcept
{
    std::lock_guard lock (mutex);
    writer.write (stereo);
}

void WavFileSink::close() noexcept
{
    std::lock_guard lock (mutex);
    writer.close();
}

} // namespace tz
