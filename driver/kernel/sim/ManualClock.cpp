#include "driver/kernel/sim/ManualClock.h"

#include "driver/kernel/KernelEvent.h"

namespace tz
{

int64_t ManualClock::nowNanoseconds() noexcept
{
    std::lock_guard lock (mutex);
    return now;
}

bool ManualClock::delay (std::chrono::nanoseconds duration, KernelEvent& stop) noexcept
{
    std::unique_lock lock (mutex);
    const int64_t deadline = now + duration.count();
    ++waiters;
    ++begun;
    changed.notify_all();

    // The stop event is a separate object; look at it every few milliseconds of real time
    // so that a stop request is seen even while nobody advances the clock.
    bool stopped = false;
    while (now < deadline)
    {
        lock.unlock();
        stopped = stop.isSet();
        lock.lock();
        if (stopped)
            break;
        changed.wait_for (lock, std::chrono::milliseconds (2));
    }

    --waiters;
    changed.notify_all();
    return stopped;
}

void ManualClock::advance (std::chrono::nanoseconds step)
{
    {
        std::lock_guard lock (mutex);
        now += step.count();
    }
    changed.notify_all();
}

void ManualClock::poke()
{
    changed.notify_all();
}

int ManualClock::waiterCount() const
{
    std::lock_guard lock (mutex);
    return waiters;
}

int64_t ManualClock::delaysBegun() const
{
    std::lock_guard lock (mutex);
    return begun;
}

} // namespace tz
