#include "driver/channel/HostIoRequest.h"

#include "driver/channel/HostConnection.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace tz
{

namespace
{
/** The driver's reference to the program's eventfd: its own descriptor for the same event. */
class EventFdReference : public EventReference
{
public:
    EventFdReference (int descriptor, std::shared_ptr<StreamRequestsDue> due)
        : fd (descriptor), requestsDue (std::move (due))
    {
    }

    ~EventFdReference() override { ::close (fd); }

    void set() noexcept override
    {
        // The program's requests come over the connection that opened the stream; its thread
        // is told first, so that it is up by the time the program's first request arrives.
        if (requestsDue != nullptr)
            requestsDue->notify();

        const uint64_t one = 1;
        // Non-blocking: a full counter (EAGAIN) means the event is set already.
        while (::write (fd, &one, sizeof (one)) < 0 && errno == EINTR)
        {
        }
    }

private:
    const int fd;
    const std::shared_ptr<StreamRequestsDue> requestsDue;
};

bool isEventFd (int fd)
{
    char target[64] = {};
    const auto link = "/proc/self/fd/" + std::to_string (fd);
    const auto length = ::readlink (link.c_str(), target, sizeof (target) - 1);
    return length > 0 && std::string_view (target, static_cast<size_t> (length)) == "anon_inode:[eventfd]";
}
} // namespace

HostIoRequest::HostIoRequest (HostConnection& ownerToUse) : owner (ownerToUse)
{
    inputBytes.reserve (ctl::channel::maxInputBytes);
    outputBytes.reserve (ctl::channel::maxOutputBytes);
}

HostIoRequest::~HostIoRequest()
{
    closeAttached();
}

void HostIoRequest::closeAttached() noexcept
{
    if (attached >= 0)
        ::close (attached);
    attached = -1;
}

void HostIoRequest::prepare (const ctl::channel::RequestHeader& header, std::span<const uint8_t> bytes, int attachedFd)
{
    closeAttached();
    attached = attachedFd;
    requestId = header.id;
    code = header.code;
    inputBytes.assign (bytes.begin(), bytes.end());
    outputBytes.assign (header.outputLength, 0);

    state = State::dispatching;
    completionStatus = 0;
    pendingMarked = false;
    cancelStarted = false;
    cancelRoutine = nullptr;
    cancelContext = nullptr;
}

std::unique_ptr<EventReference> HostIoRequest::referenceEvent (int64_t handle)
{
    // Only the descriptor that came with this message, named by the number the program put into
    // the request, and only if it really is an event.
    const auto named = ctl::readI64 (inputBytes, ctl::stream::openEventOffset);
    if (attached < 0 || handle == 0 || !named || *named != handle || !isEventFd (attached))
        return nullptr;

    const int own = ::fcntl (attached, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;

    // The open file is shared with the program; its own waits poll, so non-blocking suits both,
    // and a counter the program filled up can never stall the driver.
    const int flags = ::fcntl (own, F_GETFL);
    if (flags < 0 || ::fcntl (own, F_SETFL, flags | O_NONBLOCK) < 0)
    {
        ::close (own);
        return nullptr;
    }

    return std::make_unique<EventFdReference> (own, owner.streamRequestsDue());
}

void HostIoRequest::markPending (CancelRoutine routine, void* context)
{
    owner.markPending (*this, routine, context);
}

void HostIoRequest::complete (int32_t status)
{
    owner.complete (*this, status);
}

} // namespace tz
