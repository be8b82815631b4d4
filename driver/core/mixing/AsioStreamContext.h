// The one ASIO stream of a device, shared by the control requests (open, read, write,
// close) and the period handler. The stream lock guards the token, the marks and the event
// reference; each ring has its own lock. The marks are also readable without the lock so
// that the mixer can test them once per period.
#pragma once

#include "driver/core/mixing/ByteRing.h"
#include "driver/core/settings/StreamFormat.h"
#include "driver/kernel/IoRequest.h"
#include "driver/kernel/SpinLock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace tz
{

class AsioStreamContext
{
public:
    static constexpr size_t ringBytes = 92160;
    static constexpr size_t stagingBytes = 46080;
    static constexpr int32_t frameBytes = 12; // six 16-bit channels

    AsioStreamContext();

    /** K of the latency limit for a USB buffer setting (0 outside 1..8). */
    static int32_t latencyFactor (int32_t usbBuffer) noexcept;

    /** The most one USB period can take from the ring: packets of at most 48 frames. */
    size_t largestPeriodBytes() const noexcept;

    /** The program-to-device ring's limit for a write of `writeBytes`: 6 x rate x K / 1000
        bytes (K/2 ms of frames), but never less than the write on top of one largest period.
        So a write always fits once the ring holds less than a period: below the table's
        limit alone, a fill that the mixer is still to take could refuse every write for as
        long as the program's output comes in buffers larger than the table leaves room for. */
    size_t latencyLimitBytes (size_t writeBytes) const noexcept;

    /** StreamWrite's queueing: appended whole if the fill stays within the limit, else
        dropped whole (false) and counted. */
    bool writeWithLatencyLimit (std::span<const uint8_t> frames) noexcept;

    /** Writes dropped since the stream was opened. */
    uint32_t droppedWrites() const noexcept { return writesDropped.load(); }

    /** Open and running: the mixer exchanges frames with the program. */
    bool isRunning() const noexcept { return open.load() && running.load(); }
    bool isOpen() const noexcept { return open.load(); }
    int32_t currentToken() const noexcept { return token.load(); }

    /** StreamOpen's first half: takes `newToken` if no stream holds one. */
    bool claimToken (int32_t newToken) noexcept;

    /** StreamOpen's second half: keeps the event (may be null), open and not running. */
    void markOpen (std::unique_ptr<EventReference> event) noexcept;

    /** StreamStart: empties both rings, marks running and start-pending. */
    void start() noexcept;

    /** StreamStop: not running; the rings keep their contents. */
    void stop() noexcept { running = false; }

    /** Whether a start is pending, clearing the mark (StreamRead empties the rings then). */
    bool takeStartPending() noexcept { return startPending.exchange (false); }

    /** Close: if a stream is open, forget its token and marks, set its event once more and
        release it. */
    void close() noexcept;

    /** Sets the stream event, if one is referenced. */
    void signalEvent() noexcept;

    ByteRing toDevice{ringBytes};   // StreamWrite -> mixer
    ByteRing fromDevice{ringBytes}; // mixer -> StreamRead

    /** Shared by StreamRead and StreamWrite; the dispatch serialises stream commands. */
    std::span<uint8_t> staging() noexcept { return {stagingBuffer.get(), stagingBytes}; }

    // The stream format as StreamOpen reports it and the latency limit uses it; set only
    // through DeviceContext::applyStreamFormat.
    std::atomic<int32_t> rate{StreamFormat::whenAdded().rate};
    std::atomic<int32_t> bufferFrames{StreamFormat::whenAdded().asioBuffer};
    std::atomic<int32_t> usbBuffer{StreamFormat::whenAdded().usbBuffer};

private:
    SpinLock lock;
    std::atomic<int32_t> token{0};
    std::atomic<bool> open{false}, running{false}, startPending{false};
    std::atomic<uint32_t> writesDropped{0};
    std::unique_ptr<EventReference> streamEvent;
    std::unique_ptr<uint8_t[]> stagingBuffer;
};

} // namespace tz
