/*
 * Runs a body on a std::thread that is joined at destruction, and records whether real-time
 * priority was granted.
 */
#include "driver/kernel/SystemThread.h"
#include "driver/kernel/linux/ThreadPriority.h"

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

    // The body may already be running at normal priority here; a refusal does not stop it.
    impl->realTime = setRealTimePriority (impl->thread.native_handle(), priority);
}

SystemThread::~SystemThread()
{
    join();
}

void SystemThread::join() noexcept
{
    // A thread cannot wait for its own end, and a second call finds nothing joinable.
    if (impl->thread.joinable() && impl->thread.get_id() != std::this_thread::get_id())
        impl->thread.join();
}

bool SystemThread::hasRealTimePriority() const noexcept
{
    return impl->realTime;
}

} // namespace tz
