// One control request as the channel host hands it to the driver's dispatch: the bytes of one
// request message, a zero-filled output buffer and the descriptor that came with it, if any.
#pragma once

#include "driver/kernel/IoRequest.h"
#include "protocol/ChannelFrame.h"

#include <vector>

namespace tz
{

class HostConnection;

class HostIoRequest : public IoRequest
{
public:
    /** Reserves the largest input and output once, so a reused request never allocates. */
    explicit HostIoRequest (HostConnection& owner);
    ~HostIoRequest() override;

    /** Takes the next request message. `attachedFd` (or -1) belongs to the request from now on;
        the descriptor of the previous message is closed. */
    void prepare (const ctl::channel::RequestHeader& header, std::span<const uint8_t> inputBytes, int attachedFd);

    uint32_t id() const noexcept { return requestId; }

    uint32_t controlCode() const noexcept override { return code; }
    std::span<const uint8_t> input() const noexcept override { return inputBytes; }
    std::span<uint8_t> output() noexcept override { return outputBytes; }
    std::unique_ptr<EventReference> referenceEvent (int64_t handle) override;
    void markPending (CancelRoutine routine, void* context) override;
    void complete (int32_t status) override;

    enum class State
    {
        dispatching,
        held,
        completed,
    };

    // Completion state; guarded by the owning connection's held-request lock.
    State state = State::dispatching;
    int32_t completionStatus = 0;
    bool pendingMarked = false;
    bool cancelStarted = false;
    CancelRoutine cancelRoutine = nullptr;
    void* cancelContext = nullptr;

private:
    void closeAttached() noexcept;

    HostConnection& owner;
    uint32_t requestId = 0;
    uint32_t code = 0;
    std::vector<uint8_t> inputBytes;
    std::vector<uint8_t> outputBytes;
    int attached = -1;
};

} // namespace tz
