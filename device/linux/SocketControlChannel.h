// The control channel on Linux: a SOCK_SEQPACKET connection to a device interface socket, one
// message per request and per reply (protocol/ChannelFrame.h).
//
// Replies are matched to their requests by id. There is no receiving thread: a thread waiting
// for its reply becomes the reader while no other thread reads, and hands every reply it
// receives to the request it belongs to. Requests in flight are records on their callers'
// stacks, so a request allocates nothing. Where another processor can run the driver, the
// reader looks for its reply for a short while before it sleeps.
//
// Every wait has a deadline (ControlChannel's time limits), and so have connecting and sending
// (the socket's send timeout): a driver that stops answering fails the request with
// timedOutStatus and takes the channel down, it never holds a caller.
#pragma once

#include "device/ControlChannel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zel
{

class SocketControlChannel : public ControlChannel
{
public:
    /** Connects to the socket at `path` and checks that the serving process runs as this user or
        root; nullptr otherwise. */
    static std::unique_ptr<SocketControlChannel> connect (const std::string& path, ChannelFlavour flavour);

    /** Held requests of this channel must be destroyed before it. */
    ~SocketControlChannel() override;

    int32_t request (uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> reply,
                     const StreamEvent* event) override;
    std::unique_ptr<HeldRequest> startHeld (uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> reply,
                                            const RequestSlot* slot = nullptr) override;
    void close() override;
    bool isOpen() const override;

private:
    class Held;

    /** A request in flight, linked into the pending list while its reply is awaited. */
    struct Pending
    {
        uint32_t id = 0;
        std::span<uint8_t> reply;
        bool complete = false;
        int32_t status = 0;
        Pending* next = nullptr;
    };

    using SpinClock = std::chrono::steady_clock;

    /** How long a thread waiting for its reply keeps looking before it sleeps. */
    static constexpr std::chrono::microseconds replySpin{100};

    SocketControlChannel (int socketFd, ChannelFlavour flavour);

    static bool callerMayShareProcessor() noexcept;

    bool sendRequest (Pending& pending, uint32_t code, std::span<const uint8_t> input, int eventFd);
    bool sendCancel (uint32_t id);
    bool sendMessage (std::span<const uint8_t> header, std::span<const uint8_t> body, int eventFd);

    /** Waits until `pending` completes or `deadline` passes, reading replies while no other
        thread does. With `nonBlocking` it only takes in the replies already there. */
    void await (Pending& pending, SpinClock::time_point deadline, bool nonBlocking);
    void timeOut (Pending& pending);                 // stateLock held
    void deliver (std::span<const uint8_t> message); // stateLock held
    void goDown();                                   // stateLock held

    void link (Pending& pending);   // stateLock held
    void unlink (Pending& pending); // stateLock held

    const int fd;
    const ChannelFlavour flavour;
    const SpinClock::duration spinBeforeSleep;
    std::atomic<uint32_t> nextId{1};

    // Plain flavour only: one whole request at a time.
    std::mutex plainLock;

    // Guards the pending list (and the reply buffers it points to), the reader role and changes of
    // `down`. The reader drops it while it sleeps in recvmsg; the receive buffer belongs to
    // whichever thread holds the reader role.
    std::mutex stateLock;
    std::condition_variable stateChanged;
    Pending* pending = nullptr;
    bool reading = false;
    std::atomic<bool> down{false};
    std::vector<uint8_t> receiveBuffer;
};

} // namespace zel
