// The stream event on Linux: an eventfd. Its counter is read whole, so sets made while nobody
// waits collapse into one wake-up, like an auto-reset event.
#pragma once

#include "device/StreamEvent.h"

namespace zel
{

class EventFdStreamEvent : public StreamEvent
{
public:
    /** nullptr when the system gives no eventfd. */
    static std::unique_ptr<EventFdStreamEvent> create();

    ~EventFdStreamEvent() override;

    void set() noexcept override;
    void wait() noexcept override;
    bool waitFor (int milliseconds) noexcept override;
    int64_t handle() const noexcept override { return fd; }

private:
    explicit EventFdStreamEvent (int eventFd) : fd (eventFd) {}

    bool consume() noexcept;

    const int fd;
};

} // namespace zel
