#include "driver/kernel/SystemThread.h"

#include <pthread.h>
#include <sched.h>
#include <thread>

namespace tz
{

struct SystemThread::Impl
{
    std::thread thread;
    bool realTime = false;
};

SystemThread::SystemThread (std::function<void()> body, int priority) : impl (std::make_unique<Impl>())
{
    impl->thread = std::thread (std::move (body));

    // Kernel priorities 16..31 are the real-time range; map them onto SCHED_FIFO. Without the
    // privilege for it the thread keeps its normal priority.
    if (priority >= 16)
    {
        const int low = sched_get_priority_min (SCHED_FIFO);
        const int high = sched_get_priority_max (SCHED_FIFO);
        sched_param param{};
        param.sched_priority = low + (high - low) * (priority - 16) / 15;
        impl->realTime = pthread_setschedparam (impl->thread.native_handle(), SCHED_FIFO, &param) == 0;
    }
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
