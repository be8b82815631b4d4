/*
 * Runs the life of the one ASIO stream and limits how much its program may queue. claimToken
 * reserves the stream, markOpen installs the event, start lets the mixer exchange frames, and
 * close gives up the token and the event. Ring contents are guarded by the rings' own locks, not
 * by the stream lock.
 */
#include "driver/core/mixing/AsioStreamContext.h"

#include <algorithm>
#include <iterator>

namespace tz
{

AsioStreamContext::AsioStreamContext() : stagingBuffer (std::make_unique<uint8_t[]> (stagingBytes)) {}

int32_t AsioStreamContext::latencyFactor (int32_t packets) noexcept
{
    constexpr int32_t k[]{8, 10, 14, 18, 22, 26, 30, 34};
    static_assert (std::size (k) == StreamFormat::maxUsbBuffer && StreamFormat::minUsbBuffer == 1);
    return StreamFormat::isValidUsbBuffer (packets) ? k[packets - 1] : 0;
}

size_t AsioStreamContext::largestPeriodBytes() const noexcept
{
    constexpr size_t framesPerPacket = 192 / 4;
    const int32_t packets = usbBuffer.load();
    return StreamFormat::isValidUsbBuffer (packets) ? size_t (packets) * framesPerPacket * frameBytes : 0;
}

size_t AsioStreamContext::latencyLimitBytes (size_t writeBytes) const noexcept
{
    // Rate 48000 and setting 8 give 6 x 48000 x 34 / 1000 = 9792 bytes. A 6144-byte write raises
    // the limit to 6144 + 4608 = 10752.
    const int64_t table = int64_t (6) * rate.load() * latencyFactor (usbBuffer.load()) / 1000;
    return std::max (table > 0 ? size_t (table) : 0, writeBytes + largestPeriodBytes());
}

bool AsioStreamContext::writeWithLatencyLimit (std::span<const uint8_t> frames) noexcept
{
    if (toDevice.pushWithinLimit (frames, latencyLimitBytes (frames.size())))
        return true;
    writesDropped.fetch_add (1, std::memory_order_relaxed);
    return false;
}

bool AsioStreamContext::claimToken (int32_t newToken) noexcept
{
    SpinLockGuard guard (lock);
    if (token.load() != 0)
        return false;
    token = newToken;
    return true;
}

void AsioStreamContext::markOpen (std::unique_ptr<EventReference> event) noexcept
{
    // Declared outside the locked block, so that the old event is released after the lock.
    std::unique_ptr<EventReference> previous;
    {
        SpinLockGuard guard (lock);
        previous = std::move (streamEvent);
        streamEvent = std::move (event);
        writesDropped = 0;
        running = false;
        open = true;
    }
}

void AsioStreamContext::start() noexcept
{
    // Emptied before running is set, so that the mixer does not begin with frames left from an
    // earlier run.
    toDevice.clear();
    fromDevice.clear();
    SpinLockGuard guard (lock);
    running = true;
    startPending = true;
}

void AsioStreamContext::close() noexcept
{
    std::unique_ptr<EventReference> released;
    {
        SpinLockGuard guard (lock);
        if (token.load() == 0)
            return;
        token = 0;
        open = false;
        running = false;
        if (streamEvent != nullptr)
            streamEvent->set();
        released = std::move (streamEvent);
    }
    // The reference is dropped outside the spin lock: releasing it may be a system call.
}

void AsioStreamContext::signalEvent() noexcept
{
    // Holding the lock keeps close from releasing the event while it is being set.
    SpinLockGuard guard (lock);
    if (streamEvent != nullptr)
        streamEvent->set();
}

} // namespace tz
