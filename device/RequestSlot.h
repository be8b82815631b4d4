// A shared request slot (protocol/RequestSlot.h): the buffer thread's stream requests reach the
// driver through shared memory instead of one socket message each. The program offers the slot
// with a request of its control channel; it serves requests only once the driver accepted it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace zel
{

class RequestSlot
{
public:
    /** A new slot, not yet offered; nullptr when the system cannot make one. */
    static std::unique_ptr<RequestSlot> create();

    virtual ~RequestSlot() = default;

    /** The descriptor the channel attaches to the request that offers the slot. */
    virtual int64_t handle() const noexcept = 0;

    /** True once the driver serves the slot (and has not stopped since). */
    virtual bool isAccepted() const noexcept = 0;

    /** As ControlChannel::request, from one thread at a time, and allocation-free: the status
        and reply the driver gives; the reply is written only on success. Waits at most
        `timeLimit`; looks for the reply for `spin` before it sleeps. A driver that stopped
        serving gives ControlChannel::channelDownStatus, one that does not answer in time
        ControlChannel::timedOutStatus (and the slot counts as stopped from then on). */
    virtual int32_t request (uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> reply,
                             std::chrono::microseconds spin, std::chrono::milliseconds timeLimit) noexcept = 0;
};

} // namespace zel
