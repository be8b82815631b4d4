// IOCTL_ASIO_STREAM: the program's one ASIO stream of a device (open, read, write, hold, start,
// stop, close) over the device's ASIO stream context.
//
// Stream commands of a device run one at a time under the stream lock (a passive-level lock,
// never taken on the data path): they share the staging buffer, and every change of the token
// (open, the closes) happens under it, so "close if the token is still t" is one step. The
// held StreamHold requests are kept with the token they were parked with.
#pragma once

#include "driver/core/DeviceContext.h"
#include "driver/kernel/Clock.h"
#include "driver/kernel/IoRequest.h"

#include <array>
#include <mutex>

namespace tz
{

class AsioStreamRequests
{
public:
    /** Held requests a device keeps at once; the program parks one per stream. */
    static constexpr size_t maxHeldRequests = 16;

    /** Held requests are parked with `cancelRoutine` and `cancelContext`, which must lead to
        cancelHold(). */
    AsioStreamRequests (DeviceContext& device, Clock& clock, IoRequest::CancelRoutine cancelRoutine,
                        void* cancelContext);

    /** One stream command; the caller has checked that the device has audio interfaces. */
    int32_t handle (IoRequest& request);

    /** Close: forgets the token and marks, sets the stream event once more and releases it. */
    void close();

    /** A held request's cancellation: if it is still held, closes the stream only when the
        stream it was parked with is still open (not merely one with the same token). The
        caller completes it. */
    void cancelHold (IoRequest& request);

    /** Device removal: closes the stream and completes every held request with `status`. */
    void completeHeld (int32_t status);

    size_t heldCount() const;

private:
    struct Held
    {
        IoRequest* request = nullptr;
        uint64_t open = 0; // the open that made the stream it was parked with
    };

    bool tokenMatches (const IoRequest& request) const noexcept;
    int32_t open (IoRequest& request);
    int32_t read (IoRequest& request);
    int32_t write (IoRequest& request);
    int32_t hold (IoRequest& request);
    int32_t nextToken() noexcept;

    AsioStreamContext& stream;
    Clock& clock;
    const IoRequest::CancelRoutine cancelRoutine;
    void* const cancelContext;

    std::mutex streamLock; // stream commands and every token change
    int32_t lastToken = 0;
    uint64_t opens = 0; // successful opens so far; the open stream is number `opens`

    mutable std::mutex heldLock; // the held list only; never held while completing
    std::array<Held, maxHeldRequests> held{};
};

} // namespace tz
