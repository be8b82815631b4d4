// The host's end of a shared request slot (protocol/RequestSlot.h): a thread of the connection
// that offered it serves the stream requests the program posts there, with the same dispatch,
// statuses and reply bytes as the connection's messages. It never trusts the slot: each length
// is read once and checked, the input is copied out before the driver sees it, and the program
// may write anything at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace tz
{

class HostConnection;
class HostIoRequest;
class StreamRequestsDue;

class HostRequestSlot
{
public:
    /** True when `fd` is a slot the program may offer: a memfd of exactly the slot's size,
        sealed against shrinking and growing. */
    static bool isOffered (int fd) noexcept;

    /** Maps the slot (the descriptor is closed either way) and marks it accepted; nullptr when
        it cannot be mapped. */
    static std::unique_ptr<HostRequestSlot> adopt (int fd, HostConnection& owner);

    /** Stops serving first. */
    ~HostRequestSlot();

    /** Starts the serving thread. */
    void start();

    /** Marks the slot closed for the program and waits for the serving thread to end; after
        this, nothing of the program's is dispatched from the slot. */
    void stop();

private:
    HostRequestSlot (uint8_t* mapped, HostConnection& owner);

    uint32_t* at (size_t offset) const noexcept;
    std::atomic_ref<uint32_t> word (size_t offset) const noexcept;
    void run();
    bool serve (uint32_t number);

    uint8_t* const base;
    HostConnection& owner;
    std::unique_ptr<HostIoRequest> request;
    const std::shared_ptr<StreamRequestsDue> due;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

} // namespace tz
