// Real time: the monotonic clock as the performance counter (nanosecond ticks).
#pragma once

#include "driver/kernel/Clock.h"

namespace tz
{

class MonotonicClock : public Clock
{
public:
    int64_t performanceCounter() noexcept override;
    int64_t performanceFrequency() const noexcept override { return 1'000'000'000; }
    int64_t nowNanoseconds() noexcept override;
    bool delay (std::chrono::nanoseconds duration, KernelEvent& stop) noexcept override;
};

} // namespace tz
