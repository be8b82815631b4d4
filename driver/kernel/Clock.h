// The driver's view of time: the high-resolution performance counter and timed waits.
// Injected so that a test can run the watchdog and the simulated device on time it advances.
#pragma once

#include <chrono>
#include <cstdint>

namespace tz
{

class KernelEvent;

class Clock
{
public:
    virtual ~Clock() = default;

    /** The performance counter and its frequency (ticks per second). */
    virtual int64_t performanceCounter() noexcept = 0;
    virtual int64_t performanceFrequency() const noexcept = 0;

    /** Nanoseconds since an arbitrary start, never decreasing. */
    virtual int64_t nowNanoseconds() noexcept = 0;

    /** Waits until `duration` of this clock's time has passed or `stop` is set; returns true
        when it ended because of `stop`. */
    virtual bool delay (std::chrono::nanoseconds duration, KernelEvent& stop) noexcept = 0;
};

} // namespace tz
