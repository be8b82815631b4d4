#include "driver/kernel/SystemThread.h"

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace tz
{

namespace
{
// Kernel priorities 16..31 are the real-time range; they map onto SCHED_FIFO. Without the
// privilege for it a thread keeps its normal priority.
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
} // namespace

bool setCurrentThreadPriority (int priority) noexcept
{
    return setRealTimePriority (pthread_self(), priority);
}

struct SystemThread::Impl
{
    std::thread thread;
    bool realTime = false;
};

SystemThread::SystemThread (std::function<void()> body, int priority) : impl (std::make_unique<Impl>())
{
    impl->thread = std::thread (std::move (body));

    impl->realTime = setRealTimePriority (impl->thread.native_handle(), priority);
}

SystemThread::~SystemThread()
{
    join();
}

void SystemThread::join() noexcept
{
    if (impl->thread.joinable() && impl->thread.get_id() != std::this_thread::get_id())
        impl->thread.join();
}

bool SystemThread::hasRealTimePriority() const noexcept
{
    return impl->realTime;
}

} // namespace tz
