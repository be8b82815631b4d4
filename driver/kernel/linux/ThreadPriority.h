// How the driver's kernel priorities map onto Linux scheduling, for the system threads of
// either implementation (the driver's own and the fuzz target's pool).
#pragma once

#include <pthread.h>

namespace tz
{

/** The SCHED_FIFO priority of a kernel priority in the real-time range (16..31): a moderate
    10..40, so that a driver thread never runs above the system's own urgent work. */
constexpr int fifoLowest = 10;
int fifoPriorityFor (int priority) noexcept;

/** Kernel priorities 16..31 are the real-time range; they map onto SCHED_FIFO (fifoPriorityFor).
    Returns false for a lower priority, or when the process has no right to real-time scheduling
    (the thread then keeps its normal priority). */
bool setRealTimePriority (pthread_t thread, int priority) noexcept;

/** Back to normal scheduling. */
void setNormalPriority (pthread_t thread) noexcept;

} // namespace tz
