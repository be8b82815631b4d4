#include "device/linux/SocketControlChannel.h"

#include "device/RequestSlot.h"
#include "device/StreamEvent.h"
#include "protocol/ChannelFrame.h"
#include "protocol/StreamProcessor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zel
{

namespace frame = ctl::channel;

//==============================================================================
class SocketControlChannel::Held : public HeldRequest
{
public:
    Held (SocketControlChannel& ownerToUse, std::span<uint8_t> reply) : owner (ownerToUse)
    {
        pending.id = owner.nextId++;
        pending.reply = reply;
    }

    ~Held() override
    {
        std::lock_guard lock (owner.stateLock);
        owner.unlink (pending);
    }

    bool cancel() override
    {
        {
            std::lock_guard lock (owner.stateLock);
            if (pending.complete || owner.down)
                return false;
        }
        return owner.sendCancel (pending.id);
    }

    int32_t wait() override
    {
        owner.await (pending, SpinClock::now() + requestTimeLimit, false);
        return pending.status;
    }

    bool isComplete() override
    {
        owner.await (pending, SpinClock::now(), true);
        std::lock_guard lock (owner.stateLock);
        return pending.complete;
    }

    SocketControlChannel& owner;
    Pending pending;
};

//==============================================================================
std::unique_ptr<SocketControlChannel> SocketControlChannel::connect (const std::string& path, ChannelFlavour flavour)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof (address.sun_path))
        return nullptr;
    std::memcpy (address.sun_path, path.data(), path.size());

    const int fd = ::socket (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;

    // Bounds connecting (a host whose listen queue is full because it stopped accepting) and
    // every send (a host that stopped reading its connection).
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds> (requestTimeLimit);
    timeval sendLimit{};
    sendLimit.tv_sec = static_cast<time_t> (limit.count() / 1000000);
    sendLimit.tv_usec = static_cast<suseconds_t> (limit.count() % 1000000);
    ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof (sendLimit));

    // Only a host running as this user (or root) may pose as the driver: the run folder can be a
    // shared temporary folder that someone else created first.
    ucred peer{};
    socklen_t peerSize = sizeof (peer);
    const bool connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
    const bool trusted = connected && ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0 &&
                         (peer.uid == ::geteuid() || peer.uid == 0);

    if (!trusted)
    {
        ::close (fd);
        return nullptr;
    }

    return std::unique_ptr<SocketControlChannel> (new SocketControlChannel (fd, flavour));
}

SocketControlChannel::SocketControlChannel (int socketFd, ChannelFlavour flavourToUse)
    : fd (socketFd), flavour (flavourToUse),
      spinBeforeSleep (ctl::callerMayRunOnAnotherProcessor() ? replySpin : SpinClock::duration{}),
      receiveBuffer (frame::maxReplyMessageBytes)
{
}

bool SocketControlChannel::callerMayShareProcessor() noexcept
{
    // A thread pinned to one processor (the ASIO buffer thread beside the host's thread on the
    // same one) would only keep the driver from answering while it looks. Threads set their
    // affinity before their first request, so it is looked up once per thread.
    thread_local const bool several = ctl::callerMayRunOnAnotherProcessor();
    return several;
}

SocketControlChannel::~SocketControlChannel()
{
    close();
    ::close (fd);
}

void SocketControlChannel::close()
{
    std::lock_guard lock (stateLock);
    goDown();
}

bool SocketControlChannel::isOpen() const
{
    return !down;
}

void SocketControlChannel::goDown()
{
    if (!down)
    {
        down = true;
        // Wakes a reader sleeping in recvmsg; the descriptor itself stays until destruction so its
        // number cannot be reused under a thread still using it.
        ::shutdown (fd, SHUT_RDWR);
    }

    for (auto* p = pending; p != nullptr; p = p->next)
    {
        if (!p->complete)
        {
            p->complete = true;
            p->status = channelDownStatus;
        }
    }

    stateChanged.notify_all();
}

//==============================================================================
int32_t SocketControlChannel::request (uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> reply,
                                       const StreamEvent* event)
{
    std::unique_lock<std::mutex> plain;
    if (flavour == ChannelFlavour::plain)
        plain = std::unique_lock (plainLock);

    int eventFd = -1;
    if (event != nullptr)
    {
        const auto handle = event->handle();
        if (handle < 0 || handle > std::numeric_limits<int>::max())
            return ctl::StatusInvalidParameter;
        eventFd = static_cast<int> (handle);
    }

    Pending record;
    record.id = nextId++;
    record.reply = reply;

    const auto deadline = SpinClock::now() + timeLimitFor (code);

    if (sendRequest (record, code, input, eventFd))
        await (record, deadline, false);

    std::lock_guard lock (stateLock);
    unlink (record);
    return record.status;
}

std::unique_ptr<HeldRequest> SocketControlChannel::startHeld (uint32_t code, std::span<const uint8_t> input,
                                                              std::span<uint8_t> reply, const RequestSlot* slot)
{
    int slotFd = -1;
    if (slot != nullptr && slot->handle() >= 0 && slot->handle() <= std::numeric_limits<int>::max())
        slotFd = static_cast<int> (slot->handle());

    auto held = std::make_unique<Held> (*this, reply);

    {
        std::unique_lock<std::mutex> plain;
        if (flavour == ChannelFlavour::plain)
            plain = std::unique_lock (plainLock);

        sendRequest (held->pending, code, input, slotFd);
    }

    return held;
}

bool SocketControlChannel::sendRequest (Pending& record, uint32_t code, std::span<const uint8_t> input, int eventFd)
{
    if (input.size() > frame::maxInputBytes || record.reply.size() > frame::maxOutputBytes)
    {
        record.complete = true;
        record.status = ctl::StatusInvalidParameter;
        return false;
    }

    {
        // Linked before sending: the reply may be taken in by another thread's read at once.
        std::lock_guard lock (stateLock);
        if (down)
        {
            record.complete = true;
            record.status = channelDownStatus;
            return false;
        }
        link (record);
    }

    std::array<uint8_t, frame::requestHeaderBytes> header{};
    frame::encodeRequestHeader (header, {frame::KindRequest, record.id, code, static_cast<uint32_t> (input.size()),
                                         static_cast<uint32_t> (record.reply.size())});

    if (sendMessage (header, input, eventFd))
        return true;

    std::lock_guard lock (stateLock);
    goDown();
    return false;
}

bool SocketControlChannel::sendCancel (uint32_t id)
{
    std::array<uint8_t, frame::requestHeaderBytes> header{};
    frame::encodeRequestHeader (header, {frame::KindCancel, id, 0, 0, 0});
    return sendMessage (header, {}, -1);
}

bool SocketControlChannel::sendMessage (std::span<const uint8_t> header, std::span<const uint8_t> body, int eventFd)
{
    iovec parts[2] = {{const_cast<uint8_t*> (header.data()), header.size()},
                      {const_cast<uint8_t*> (body.data()), body.size()}};

    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = body.empty() ? 1 : 2;

    alignas (cmsghdr) std::array<char, CMSG_SPACE (sizeof (int))> control{};
    if (eventFd >= 0)
    {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        auto* rights = CMSG_FIRSTHDR (&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN (sizeof (int));
        std::memcpy (CMSG_DATA (rights), &eventFd, sizeof (int));
    }

    // One datagram-like message: it goes whole or not at all. A send that finds no room within
    // the socket's send timeout fails (EAGAIN): the host stopped reading.
    for (;;)
    {
        const auto sent = ::sendmsg (fd, &message, MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<size_t> (sent) == header.size() + body.size();
        if (errno != EINTR)
            return false;
    }
}

//==============================================================================
void SocketControlChannel::await (Pending& record, SpinClock::time_point deadline, bool nonBlocking)
{
    std::unique_lock lock (stateLock);

    while (!record.complete)
    {
        if (!nonBlocking && SpinClock::now() >= deadline)
        {
            timeOut (record);
            break;
        }

        if (reading)
        {
            if (nonBlocking)
                return;
            stateChanged.wait_until (lock, deadline);
            continue;
        }

        reading = true;
        lock.unlock();

        msghdr message{};
        iovec part{receiveBuffer.data(), receiveBuffer.size()};
        message.msg_iov = &part;
        message.msg_iovlen = 1;

        auto receive = [&] (int flags)
        {
            ssize_t n;
            do
                n = ::recvmsg (fd, &message, flags | MSG_CMSG_CLOEXEC);
            while (n < 0 && errno == EINTR);
            return n;
        };

        auto nothingThere = [] (ssize_t n) { return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); };

        // The driver answers a stream request within tens of microseconds. Looking for the reply
        // that long before sleeping spares the caller a wake-up, which costs far more than that
        // when the scheduler has to bring a busy or idle processor round to run it.
        ssize_t received = -1;
        bool nothingYet = true;
        if (!nonBlocking && spinBeforeSleep.count() > 0 && callerMayShareProcessor())
        {
            const auto until = std::min (deadline, SpinClock::now() + spinBeforeSleep);
            do
            {
                received = receive (MSG_DONTWAIT);
                nothingYet = nothingThere (received);
            } while (nothingYet && SpinClock::now() < until);
        }

        if (nothingYet && !nonBlocking)
        {
            // Sleeps until a message (or the end of the connection) is there or the deadline
            // passes; rounded up so the wake-up does not come just before it.
            const auto left = std::chrono::ceil<std::chrono::milliseconds> (deadline - SpinClock::now());
            pollfd readable{fd, POLLIN, 0};
            int ready;
            do
                ready = ::poll (&readable, 1, static_cast<int> (std::clamp<int64_t> (left.count(), 0, 60000)));
            while (ready < 0 && errno == EINTR);

            if (ready > 0)
            {
                received = receive (MSG_DONTWAIT);
                nothingYet = nothingThere (received);
            }
        }
        else if (nothingYet)
        {
            received = receive (MSG_DONTWAIT);
            nothingYet = nothingThere (received);
        }

        lock.lock();
        reading = false;

        if (nothingYet)
        {
            // Another thread may take the reader's role, or this one looks again (the deadline
            // is checked above).
            stateChanged.notify_all();

            if (nonBlocking)
                return;
            continue;
        }

        // End of stream, an error, a truncated message or descriptors the host has no reason to
        // send: the channel can no longer be trusted.
        if (received <= 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0)
            goDown();
        else
            deliver (std::span<const uint8_t> (receiveBuffer.data(), static_cast<size_t> (received)));

        stateChanged.notify_all();
    }
}

void SocketControlChannel::timeOut (Pending& record)
{
    record.complete = true;
    record.status = timedOutStatus;
    goDown();
}

void SocketControlChannel::deliver (std::span<const uint8_t> message)
{
    const auto header = frame::decodeReply (message);
    if (!header)
    {
        goDown();
        return;
    }

    for (auto* p = pending; p != nullptr; p = p->next)
    {
        if (p->id != header->id || p->complete)
            continue;

        if (ctl::isSuccess (header->status))
        {
            // A successful reply carries exactly the buffer the request asked for.
            if (header->outputLength != p->reply.size())
            {
                goDown();
                return;
            }
            if (!p->reply.empty())
                std::memcpy (p->reply.data(), message.data() + frame::replyHeaderBytes, p->reply.size());
        }

        p->status = header->status;
        p->complete = true;
        return;
    }
    // A reply nobody waits for any more (its held request was forgotten) is dropped.
}

void SocketControlChannel::link (Pending& record)
{
    record.next = pending;
    pending = &record;
}

void SocketControlChannel::unlink (Pending& record)
{
    for (auto** p = &pending; *p != nullptr; p = &(*p)->next)
    {
        if (*p == &record)
        {
            *p = record.next;
            record.next = nullptr;
            return;
        }
    }
}

} // namespace zel
