/*
 * Reads CLOCK_MONOTONIC as one count of nanoseconds, so counter ticks and nanoseconds are the same
 * number, and leaves delays to the stop event's timed wait.
 */
#include "driver/kernel/linux/MonotonicClock.h"

#include "driver/kernel/KernelEvent.h"

#include <time.h>

namespace tz
{

int64_t MonotonicClock::performanceCounter() noexcept
{
    return nowNanoseconds();
}

int64_t MonotonicClock::nowNanoseconds() noexcept
{
    timespec ts{};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return int64_t (ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool MonotonicClock::delay (std::chrono::nanoseconds duration, KernelEvent& stop) noexcept
{
    return stop.wait (duration);
}

} // namespace tz
