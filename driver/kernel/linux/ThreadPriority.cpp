#include "driver/kernel/linux/ThreadPriority.h"

#include "driver/kernel/SystemThread.h"

#include <algorithm>
#include <sched.h>

namespace tz
{

int fifoPriorityFor (int priority) noexcept
{
    // 16..31 onto 10..40 in steps of 2: the order of the kernel's levels stays, and the whole
    // range stays below the system's interrupt threads (50) and the audio servers' own.
    return fifoLowest + (std::clamp (priority, 16, 31) - 16) * 2;
}

bool setRealTimePriority (pthread_t thread, int priority) noexcept
{
    if (priority < 16)
        return false;

    sched_param param{};
    param.sched_priority = fifoPriorityFor (priority);
    return pthread_setschedparam (thread, SCHED_FIFO, &param) == 0;
}

void setNormalPriority (pthread_t thread) noexcept
{
    sched_param param{};
    pthread_setschedparam (thread, SCHED_OTHER, &param);
}

bool setCurrentThreadPriority (int priority) noexcept
{
    return setRealTimePriority (pthread_self(), priority);
}

} // namespace tz
