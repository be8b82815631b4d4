#include "RealtimeThread.h"

#include <algorithm>
#include <pthread.h>
#include <sched.h>

namespace zel
{

bool promoteCurrentThreadToRealtime() noexcept
{
    // High among real-time threads, yet below the system's own most urgent ones.
    constexpr int preferredPriority = 80;

    sched_param param{};
    param.sched_priority =
        std::clamp (preferredPriority, sched_get_priority_min (SCHED_FIFO), sched_get_priority_max (SCHED_FIFO));
    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
}

} // namespace zel
