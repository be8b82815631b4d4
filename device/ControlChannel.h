// An open control channel to the driver's control filter: the program's only way to send the
// private control requests. DeviceDiscovery.h finds and opens one.
#pragma once

#include "protocol/ControlPacket.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace zel
{

class RequestSlot;
class StreamEvent;

/** How an owner opens its channel. A plain channel carries one request at a time (a second
    thread waits for the first request to finish), as the device object uses it. An overlapped
    channel lets several threads have requests in flight at once, as the ASIO driver's buffer
    and monitor threads do. Both can hold a request. */
enum class ChannelFlavour
{
    plain,
    overlapped,
};

/** A request the driver keeps pending (StreamHold) until it is cancelled or the channel closes.
    It belongs to the channel that started it and must be destroyed before that channel. */
class HeldRequest
{
public:
    /** Destroying a request that has not completed forgets it: its reply buffer is not written
        afterwards and its completion is discarded when it arrives. */
    virtual ~HeldRequest() = default;

    /** Asks the driver to cancel the request; false when it has completed already or the
        channel is down, so there is nothing to wait for. */
    virtual bool cancel() = 0;

    /** Waits for the completion and returns its status. Call it after cancel() or once the
        driver is known to have completed the request: it waits at most
        ControlChannel::requestTimeLimit, as the driver completes a cancelled request at once.
        When that passes, the driver counts as stalled: the channel goes down and the request
        completes with ControlChannel::timedOutStatus. */
    virtual int32_t wait() = 0;

    /** True once the completion has arrived. */
    virtual bool isComplete() = 0;
};

class ControlChannel
{
public:
    /** Returned for a request that never reached the driver or whose reply cannot come: the
        channel is closed, the driver went away, or the driver broke the framing. */
    static constexpr int32_t channelDownStatus = static_cast<int32_t> (0xC000009Du); // STATUS_DEVICE_NOT_CONNECTED

    /** Returned for a request whose reply did not come within its time limit. The channel goes
        down with it: a driver that stopped answering is treated as gone, so the requests after
        it fail at once instead of each waiting out its own limit. */
    static constexpr int32_t timedOutStatus = static_cast<int32_t> (0xC00000B5u); // STATUS_IO_TIMEOUT

    /** How long a request may wait for its reply. The driver answers at once except where it
        waits for the device itself: at most 1 s for a settings request (a vendor request, one
        endpoint's new rate), 5 s for a raw control transfer. Held requests have no limit until
        they are cancelled. */
    static constexpr std::chrono::milliseconds requestTimeLimit{2000};
    static constexpr std::chrono::milliseconds passthroughTimeLimit{6000};

    /** The time limit of a request with this control code. */
    static constexpr std::chrono::milliseconds timeLimitFor (uint32_t code) noexcept
    {
        return code == ctl::IoctlUsbPassthrough ? passthroughTimeLimit : requestTimeLimit;
    }

    virtual ~ControlChannel() = default;

    /** Sends one request and waits for its completion, at most timeLimitFor (code). The reply
        buffer is written only when the status is a success; its size is the output length the
        driver sees. `event`, when given, travels with the request for the driver to reference
        (StreamOpen); the caller puts its handle into the request itself. Lengths over 65536
        bytes are refused. */
    virtual int32_t request (uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> reply,
                             const StreamEvent* event = nullptr) = 0;

    /** Sends a request the driver holds and returns at once. `reply` must stay valid until the
        request completes or is destroyed; it is written only on a successful completion. A
        request that cannot be sent comes back already complete with its failure status.
        `slot`, when given, is offered to the driver with the request (RequestSlot.h). */
    virtual std::unique_ptr<HeldRequest> startHeld (uint32_t code, std::span<const uint8_t> input,
                                                    std::span<uint8_t> reply, const RequestSlot* slot = nullptr) = 0;

    /** Closes the channel while the object stays valid: requests in flight and every later one
        fail with channelDownStatus. Safe to call from any thread while others use the channel. */
    virtual void close() = 0;

    virtual bool isOpen() const = 0;
};

} // namespace zel
