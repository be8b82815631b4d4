#include "driver/channel/HostConnection.h"
#include "driver/channel/HostRequestSlot.h"
#include "driver/kernel/SystemThread.h"
#include "protocol/StreamProcessor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tz
{

namespace frame = ctl::channel;

// Kernel priority of the threads that serve connections (real-time range, below the USB
// completions that run the mixer).
constexpr int connectionPriority = 24;

//==============================================================================
StreamRequestsDue::StreamRequestsDue() : fd (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StreamRequestsDue::~StreamRequestsDue()
{
    if (fd >= 0)
        ::close (fd);
}

void StreamRequestsDue::notify() noexcept
{
    if (auto* bell = slotBell.load (std::memory_order_acquire))
    {
        slotMark.store (true, std::memory_order_release);
        ::syscall (SYS_futex, bell, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
        return;
    }

    const uint64_t one = 1;
    // A full counter (EAGAIN) means the mark is set already.
    while (fd >= 0 && ::write (fd, &one, sizeof (one)) < 0 && errno == EINTR)
    {
    }
}

bool StreamRequestsDue::take() noexcept
{
    uint64_t count = 0;
    ssize_t n;
    do
        n = fd >= 0 ? ::read (fd, &count, sizeof (count)) : -1;
    while (n < 0 && errno == EINTR);
    return n == sizeof (count);
}

//==============================================================================
HostConnection::HostConnection (int socketFd, ControlDispatcher& dispatcherToUse, std::function<void()> endedCallback)
    : fd (socketFd), dispatcher (dispatcherToUse), onEnded (std::move (endedCallback)),
      spare (std::make_unique<HostIoRequest> (*this)), receiveBuffer (frame::maxRequestMessageBytes),
      requestsDue (std::make_shared<StreamRequestsDue>()), mayLookAhead (ctl::callerMayRunOnAnotherProcessor())
{
}

HostConnection::~HostConnection()
{
    ::close (fd);
}

void HostConnection::start()
{
    thread = std::thread ([this] { run(); });
}

void HostConnection::shutdownSocket() noexcept
{
    ::shutdown (fd, SHUT_RDWR);
}

void HostConnection::join()
{
    std::call_once (joined,
                    [this]
                    {
                        if (thread.joinable())
                            thread.join();
                    });
}

bool HostConnection::isFinished()
{
    std::lock_guard lock (heldLock);
    return ended && held.empty();
}

bool HostConnection::isServing()
{
    std::lock_guard lock (heldLock);
    return !ended;
}

//==============================================================================
void HostConnection::run()
{
    servingThread = std::this_thread::get_id();

    // A driver runs a control request in its caller's thread, so the program's time-critical
    // buffer thread never waits behind ordinary work for its stream requests. Without the right
    // to real-time scheduling the connection is served at normal priority.
    setCurrentThreadPriority (connectionPriority);

    for (;;)
    {
        {
            std::lock_guard lock (heldLock);
            finished.clear();
        }

        iovec part{receiveBuffer.data(), receiveBuffer.size()};
        alignas (cmsghdr) std::array<char, CMSG_SPACE (sizeof (int))> control{};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();

        const auto received = receive (message);
        if (received <= 0)
            break;

        int attachedFd = -1;
        for (auto* c = CMSG_FIRSTHDR (&message); c != nullptr; c = CMSG_NXTHDR (&message, c))
        {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;

            const auto count = (c->cmsg_len - CMSG_LEN (0)) / sizeof (int);
            for (size_t i = 0; i < count; ++i)
            {
                int descriptor = -1;
                std::memcpy (&descriptor, CMSG_DATA (c) + i * sizeof (int), sizeof (int));
                if (attachedFd < 0)
                    attachedFd = descriptor;
                else
                    ::close (descriptor);
            }
        }

        // A message longer than the largest request, or with more than the one descriptor a
        // request may carry, is malformed.
        if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0)
        {
            if (attachedFd >= 0)
                ::close (attachedFd);
            break;
        }

        const auto bytes = std::span<const uint8_t> (receiveBuffer.data(), static_cast<size_t> (received));
        const auto header = frame::decodeRequest (bytes);

        if (!serveMessage (bytes, attachedFd))
            break;

        // The buffer thread's write follows its read within microseconds.
        if (streamRequestsExpected > 0 && header && header->kind == frame::KindRequest &&
            header->code == ctl::IoctlAsioStream && --streamRequestsExpected > 0)
            lookUntil = std::max (lookUntil, Clock::now() + nextStreamRequestWindow);
    }

    // A malformed message or the end of the peer closes this connection only.
    ::shutdown (fd, SHUT_RDWR);
    if (requestSlot != nullptr)
        requestSlot->stop();
    {
        std::lock_guard lock (heldLock);
        connected = false;
    }
    cancelEverything();
    {
        std::lock_guard lock (heldLock);
        finished.clear();
        ended = true;
    }
    onEnded();
}

ssize_t HostConnection::receive (msghdr& message)
{
    for (;;)
    {
        // A driver serves a request in its caller's thread, at once; this thread stands in for
        // that. After the stream event it looks for the buffer thread's requests without
        // sleeping for a while, as a wake-up can cost more than the whole request when the
        // processor it needs is idle or busy.
        while (streamRequestsExpected > 0)
        {
            const auto received = ::recvmsg (fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (received >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return received;
            if (Clock::now() >= lookUntil)
                streamRequestsExpected = 0;
        }

        pollfd entries[2] = {{fd, POLLIN, 0}, {requestsDue->descriptor(), POLLIN, 0}};
        if (::poll (entries, requestsDue->descriptor() >= 0 ? 2 : 1, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return -1;
        }

        if ((entries[1].revents & POLLIN) != 0 && requestsDue->take() && mayLookAhead)
        {
            streamRequestsExpected = streamRequestsPerEvent;
            lookUntil = Clock::now() + firstStreamRequestWindow;
        }

        if (entries[0].revents != 0)
        {
            const auto received = ::recvmsg (fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (received >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return received;
        }
    }
}

bool HostConnection::serveMessage (std::span<const uint8_t> message, int attachedFd)
{
    auto header = frame::decodeRequest (message);

    if (header && header->kind == frame::KindRequest)
    {
        {
            // Ids must be unique among the requests in flight; a held one still is.
            std::lock_guard lock (heldLock);
            if (held.count (header->id) != 0)
                header.reset();
        }

        if (header)
        {
            dispatchRequest (*header, message.subspan (frame::requestHeaderBytes), attachedFd);
            return true;
        }
    }

    if (attachedFd >= 0)
        ::close (attachedFd);

    if (!header)
        return false;

    cancelHeld (header->id);
    return true;
}

void HostConnection::dispatchRequest (const frame::RequestHeader& header, std::span<const uint8_t> input,
                                      int attachedFd)
{
    // A request slot offered with the request is the connection's; the request itself goes on
    // as if it had come alone. A second offer is an ordinary stray descriptor.
    if (attachedFd >= 0 && requestSlot == nullptr && HostRequestSlot::isOffered (attachedFd))
    {
        requestSlot = HostRequestSlot::adopt (attachedFd, *this);
        attachedFd = -1;
        if (requestSlot != nullptr)
            requestSlot->start();
    }

    if (header.code == ctl::IoctlAsioStream && !streamThreadPrepared)
    {
        streamThreadPrepared = true;
        prepareStreamThread();
    }

    auto& request = *spare;
    {
        std::lock_guard lock (heldLock);
        request.prepare (header, input, attachedFd);
    }

    const auto result = dispatcher.dispatch (request);

    int32_t status = 0;
    {
        std::lock_guard lock (heldLock);

        if (request.state == HostIoRequest::State::completed)
        {
            // Completed during its own dispatch: that completion stands.
            status = request.completionStatus;
        }
        else if (result == ctl::StatusPending && request.pendingMarked)
        {
            request.state = HostIoRequest::State::held;
            held.emplace (header.id, std::move (spare));
            spare = std::make_unique<HostIoRequest> (*this);
            return;
        }
        else
        {
            // A pending result without a parked request would leave the caller waiting forever.
            status = result == ctl::StatusPending ? ctl::StatusUnsuccessful : result;
            request.state = HostIoRequest::State::completed;
            request.completionStatus = status;
        }
    }

    sendReply (header.id, status,
               ctl::isSuccess (status) ? std::span<const uint8_t> (request.output()) : std::span<const uint8_t>());
}

int32_t HostConnection::dispatchFromSlot (HostIoRequest& request, const frame::RequestHeader& header,
                                          std::span<const uint8_t> input)
{
    {
        std::lock_guard lock (heldLock);
        request.prepare (header, input, -1);
    }

    // Checked on the copy: the program may have changed the slot since.
    const auto command = ctl::readI32 (request.input(), ctl::stream::codeOffset);
    if (header.code != ctl::IoctlAsioStream || !command ||
        (*command != ctl::StreamRead && *command != ctl::StreamWrite))
        return ctl::StatusInvalidDeviceRequest;

    const auto result = dispatcher.dispatch (request);

    std::lock_guard lock (heldLock);
    if (request.state == HostIoRequest::State::completed)
        return request.completionStatus;

    // Nothing is held from the slot: a pending result cannot be waited for there.
    const auto status = result == ctl::StatusPending ? ctl::StatusUnsuccessful : result;
    request.state = HostIoRequest::State::completed;
    request.completionStatus = status;
    return status;
}

void HostConnection::prepareStreamThread() noexcept
{
    // On the program's buffer thread's processor (StreamProcessor.h), where its wake-ups are
    // cheap. That thread runs above this one there, so this one's look for its requests never
    // keeps it waiting.
    if (setCurrentThreadPriority (connectionPriority))
        ctl::pinCurrentThreadTo (ctl::streamProcessor());
}

void HostConnection::markPending (HostIoRequest& request, IoRequest::CancelRoutine routine, void* context)
{
    std::lock_guard lock (heldLock);
    if (request.state != HostIoRequest::State::dispatching)
        return;

    request.pendingMarked = true;
    request.cancelRoutine = routine;
    request.cancelContext = context;
}

void HostConnection::complete (HostIoRequest& request, int32_t status)
{
    {
        std::lock_guard lock (heldLock);
        if (request.state == HostIoRequest::State::completed)
            return;

        request.completionStatus = status;

        if (request.state == HostIoRequest::State::dispatching)
        {
            request.state = HostIoRequest::State::completed;
            return;
        }

        request.state = HostIoRequest::State::completed;

        // Sent under the lock: the request must stay alive until its reply is out.
        if (connected)
            sendReply (request.id(), status,
                       ctl::isSuccess (status) ? std::span<const uint8_t> (request.output())
                                               : std::span<const uint8_t>());

        // The caller may still be inside this request: it is freed later by the serving thread.
        if (auto it = held.find (request.id()); it != held.end() && it->second.get() == &request)
        {
            finished.push_back (std::move (it->second));
            held.erase (it);
        }

        // Told under the lock: once it is released the host may free this connection.
        if (ended)
            onEnded();
    }
}

void HostConnection::cancelHeld (uint32_t id)
{
    HostIoRequest* request = nullptr;
    {
        std::lock_guard lock (heldLock);
        const auto it = held.find (id);
        if (it == held.end() || it->second->state != HostIoRequest::State::held || it->second->cancelStarted)
            return;

        request = it->second.get();
        request->cancelStarted = true;
    }

    // Cancelling an id that is not held does nothing.
    startCancel (*request);
}

void HostConnection::cancelEverything()
{
    std::vector<HostIoRequest*> toCancel;
    {
        std::lock_guard lock (heldLock);
        for (auto& [id, request] : held)
        {
            if (request->state == HostIoRequest::State::held && !request->cancelStarted)
            {
                request->cancelStarted = true;
                toCancel.push_back (request.get());
            }
        }
    }

    // The requests stay alive: only this thread frees completed ones.
    for (auto* request : toCancel)
        startCancel (*request);
}

void HostConnection::startCancel (HostIoRequest& request)
{
    {
        // The driver may have completed it meanwhile; then there is nothing to cancel.
        std::lock_guard lock (heldLock);
        if (request.state != HostIoRequest::State::held)
            return;
    }

    if (request.cancelRoutine != nullptr)
        request.cancelRoutine (request, request.cancelContext);
    else
        request.complete (ctl::StatusCancelled);
}

bool HostConnection::sendReply (uint32_t id, int32_t status, std::span<const uint8_t> output)
{
    std::array<uint8_t, frame::replyHeaderBytes> header{};
    frame::encodeReplyHeader (header, {id, status, static_cast<uint32_t> (output.size())});

    iovec parts[2] = {{header.data(), header.size()}, {const_cast<uint8_t*> (output.data()), output.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = output.empty() ? 1 : 2;

    std::lock_guard lock (sendLock);
    for (;;)
    {
        if (::sendmsg (fd, &message, MSG_NOSIGNAL) >= 0)
            return true;
        if (errno != EINTR)
            break;
    }

    // A peer that cannot take its reply (gone, or not reading within the send time limit) loses
    // the connection.
    ::shutdown (fd, SHUT_RDWR);
    return false;
}

} // namespace tz
