#include "device/linux/EventFdStreamEvent.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zel
{

std::unique_ptr<StreamEvent> StreamEvent::create()
{
    return EventFdStreamEvent::create();
}

std::unique_ptr<EventFdStreamEvent> EventFdStreamEvent::create()
{
    // Non-blocking, so a waiter that loses the race for a wake-up goes back to poll instead of
    // sleeping in read; the driver's side never blocks on it either.
    const int fd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return nullptr;

    return std::unique_ptr<EventFdStreamEvent> (new EventFdStreamEvent (fd));
}

EventFdStreamEvent::~EventFdStreamEvent()
{
    ::close (fd);
}

void EventFdStreamEvent::set() noexcept
{
    const uint64_t one = 1;
    // EAGAIN means the counter is full: the event is set already.
    while (::write (fd, &one, sizeof (one)) < 0 && errno == EINTR)
    {
    }
}

bool EventFdStreamEvent::consume() noexcept
{
    uint64_t count = 0;
    for (;;)
    {
        if (::read (fd, &count, sizeof (count)) == sizeof (count))
            return true;
        if (errno != EINTR)
            return false;
    }
}

void EventFdStreamEvent::wait() noexcept
{
    for (;;)
    {
        pollfd entry{fd, POLLIN, 0};
        if (::poll (&entry, 1, -1) < 0 && errno != EINTR)
            return;
        if (consume())
            return;
    }
}

bool EventFdStreamEvent::waitFor (int milliseconds) noexcept
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (0, milliseconds));

    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll (&entry, 1, static_cast<int> (std::max<int64_t> (0, left)));

        if (ready > 0 && consume())
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        if (left <= 0)
            return consume();
    }
}

} // namespace zel
