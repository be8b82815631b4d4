// A system thread at a kernel priority (1..31). Where the platform refuses real-time
// scheduling the thread runs at normal priority all the same.
#pragma once

#include <functional>
#include <memory>

namespace tz
{

class SystemThread
{
public:
    /** Starts `body` at once on a new thread. */
    SystemThread (std::function<void()> body, int priority);

    /** Waits for the thread to end (the body must have been told to return). */
    ~SystemThread();

    SystemThread (const SystemThread&) = delete;
    SystemThread& operator= (const SystemThread&) = delete;

    void join() noexcept;

    /** Whether the platform granted the real-time priority that was asked for. */
    bool hasRealTimePriority() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** Moves the calling thread to a kernel priority (16..31 are the real-time range) as far as the
    platform allows; returns whether real-time scheduling was granted. */
bool setCurrentThreadPriority (int priority) noexcept;

} // namespace tz
