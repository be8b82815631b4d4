// One program connection to a device interface, served on its own thread: requests are
// dispatched one after the other, replies go back by id, held requests wait in a table until
// they complete or are cancelled.
#pragma once

#include "driver/channel/HostIoRequest.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace tz
{

/** Tells a connection's thread that its program is about to send stream requests: the driver
    has just set the program's stream event. Shared with the event references the connection
    hands out, so a reference that outlives its connection still has something to set. */
class StreamRequestsDue
{
public:
    StreamRequestsDue();
    ~StreamRequestsDue();

    StreamRequestsDue (const StreamRequestsDue&) = delete;
    StreamRequestsDue& operator= (const StreamRequestsDue&) = delete;

    /** From the thread that set the stream event; never blocks. */
    void notify() noexcept;

    /** Clears the mark; true when it was set. */
    bool take() noexcept;

    /** Readable while the mark is set; -1 when the system gave no descriptor. */
    int descriptor() const noexcept { return fd; }

    /** While a request slot serves the stream, notify() marks the slot's side and wakes the
        futex at `bell` instead (nullptr: back to the descriptor). A notify() racing with the
        slot's end may still wake the old address: a spurious wake-up at most. */
    void attachSlot (uint32_t* bell) noexcept { slotBell.store (bell, std::memory_order_release); }
    bool takeSlotMark() noexcept { return slotMark.exchange (false, std::memory_order_acq_rel); }
    bool slotMarked() const noexcept { return slotMark.load (std::memory_order_acquire); }

private:
    const int fd;
    std::atomic<uint32_t*> slotBell{nullptr};
    std::atomic<bool> slotMark{false};
};

class HostRequestSlot;

class HostConnection
{
public:
    /** Takes ownership of the connected socket. `onEnded` runs when the thread has stopped
        serving, and again whenever a held request completes after that (then on the completing
        thread, under the connection's lock: it must not call back into the connection). */
    HostConnection (int socketFd, ControlDispatcher& dispatcher, std::function<void()> onEnded);

    /** The thread must have been joined. */
    ~HostConnection();

    void start();

    /** Ends the connection from any thread: the peer sees the end, the thread stops after the
        request in dispatch, and the held requests are cancelled. */
    void shutdownSocket() noexcept;

    /** Waits for the thread to end; several callers may wait at once. */
    void join();

    bool isServingThread() const noexcept { return std::this_thread::get_id() == servingThread; }

    /** The thread has ended and no held request is left. */
    bool isFinished();

    /** The thread still serves requests. */
    bool isServing();

    // From HostIoRequest.
    void markPending (HostIoRequest& request, IoRequest::CancelRoutine routine, void* context);

    // From the connection's request slot.
    /** Dispatches one request the slot brought (its input copied into `request`) and returns
        its status. Only the buffer thread's StreamRead and StreamWrite go this way; anything
        else is refused with StatusInvalidDeviceRequest without reaching the driver. */
    int32_t dispatchFromSlot (HostIoRequest& request, const ctl::channel::RequestHeader& header,
                              std::span<const uint8_t> input);
    /** Priority and processor of a thread that serves the program's stream requests. */
    void prepareStreamThread() noexcept;
    bool mayLookAheadForStream() const noexcept { return mayLookAhead; }
    void complete (HostIoRequest& request, int32_t status);
    const std::shared_ptr<StreamRequestsDue>& streamRequestsDue() const noexcept { return requestsDue; }

    /** How long the thread looks for the program's first stream request after its stream event
        was set, and for each next one (a read is followed by its write), before it sleeps. */
    static constexpr std::chrono::microseconds firstStreamRequestWindow{500};
    static constexpr std::chrono::microseconds nextStreamRequestWindow{250};

    /** Stream requests that follow one stream event: the buffer thread's read and write. */
    static constexpr int streamRequestsPerEvent = 2;

private:
    using Clock = std::chrono::steady_clock;

    void run();
    ssize_t receive (msghdr& message);
    bool serveMessage (std::span<const uint8_t> message, int attachedFd);
    void dispatchRequest (const ctl::channel::RequestHeader& header, std::span<const uint8_t> input, int attachedFd);
    void cancelHeld (uint32_t id);
    void cancelEverything();
    void startCancel (HostIoRequest& request);
    bool sendReply (uint32_t id, int32_t status, std::span<const uint8_t> output);

    const int fd;
    ControlDispatcher& dispatcher;
    const std::function<void()> onEnded;

    std::thread thread;
    std::thread::id servingThread;
    std::once_flag joined;

    // One reply message at a time (the serving thread and drivers completing held requests).
    std::mutex sendLock;

    // Guards the held table, the finished list, `connected`, `ended` and every request's
    // completion state. Taken before sendLock, never after it.
    std::mutex heldLock;
    std::map<uint32_t, std::unique_ptr<HostIoRequest>> held;
    std::vector<std::unique_ptr<HostIoRequest>> finished; // completed held requests, freed by the thread
    bool connected = true;
    bool ended = false;

    // Used by the serving thread only.
    std::unique_ptr<HostRequestSlot> requestSlot;
    bool streamThreadPrepared = false;
    std::unique_ptr<HostIoRequest> spare;
    std::vector<uint8_t> receiveBuffer;
    const std::shared_ptr<StreamRequestsDue> requestsDue;
    const bool mayLookAhead;        // another processor can run the program meanwhile
    int streamRequestsExpected = 0; // looked for without sleeping until `lookUntil`
    Clock::time_point lookUntil;
};

} // namespace tz
