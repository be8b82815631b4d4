// Time that only moves when a test advances it. Delays end when the advanced time passes
// their deadline, so the watchdog and the simulated device run deterministically and
// faster than real time.
#pragma once

#include "driver/kernel/Clock.h"

#include <condition_variable>
#include <mutex>

namespace tz
{

class ManualClock : public Clock
{
public:
    int64_t performanceCounter() noexcept override { return nowNanoseconds(); }
    int64_t performanceFrequency() const noexcept override { return 1'000'000'000; }
    int64_t nowNanoseconds() noexcept override;
    bool delay (std::chrono::nanoseconds duration, KernelEvent& stop) noexcept override;

    void advance (std::chrono::nanoseconds step);

    /** Wakes waiters so they can look at their stop event again. */
    void poke();

    /** How many threads are inside delay() now. */
    int waiterCount() const;

    /** How many delays have begun since construction; a test that waits for this to grow
        after an advance knows the waiting thread has moved on to its next delay. */
    int64_t delaysBegun() const;

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    int64_t now = 0;
    int waiters = 0;
    int64_t begun = 0;
};

} // namespace tz
