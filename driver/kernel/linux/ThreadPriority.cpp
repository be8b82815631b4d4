#include "driver/kernel/linux/ThreadPriority.h"

#include "driver/kernel/SystemThread.h"

#include <algorithm>
#include <sched.h>

namespace tz
{

bool setRealTimePriority (pthread_t thread, int priority) noexcept
{
    if (priority < 16)
        return false;

    const int low = sched_get_priority_min (SCHED_FIFO);
    const int high = sched_get_priority_max (SCHED_FIFO);
    sched_param param{};
    param.sched_priority = low + (high - low) * (std::min (priority, 31) - 16) / 15;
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
