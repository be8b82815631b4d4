// The fuzz target's system threads: each body runs on an OS thread of its own, concurrently
// with its creator, as it does in the driver, but the OS threads are kept after their body
// returns and take the next body. Every input starts and stops the capture engine's watchdog
// several times; creating and tearing down a sanitized OS thread each time cost most of an
// execution. The threads carry nothing from one body to the next but their stack.
#include "driver/kernel/SystemThread.h"
#include "driver/kernel/linux/ThreadPriority.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace tz
{

namespace
{
class Worker
{
public:
    Worker() : thread ([this] { loop(); }) {}

    /** Hands the worker its next body; returns the number by which join() waits for it. */
    uint64_t run (std::function<void()> body)
    {
        std::lock_guard lock (mutex);
        job = std::move (body);
        ++started;
        wake.notify_all();
        return started;
    }

    void waitFor (uint64_t n)
    {
        std::unique_lock lock (mutex);
        ended.wait (lock, [&] { return finished >= n; });
    }

    bool hasFinished (uint64_t n)
    {
        std::lock_guard lock (mutex);
        return finished >= n;
    }

    pthread_t handle() { return thread.native_handle(); }
    std::thread::id id() const { return thread.get_id(); }

    bool realTime = false;

private:
    void loop();

    std::mutex mutex;
    std::condition_variable wake, ended;
    std::function<void()> job;
    uint64_t started = 0, finished = 0;
    std::thread thread;
};

/** The idle workers. Never destroyed: the workers wait in it until the process ends. */
class Pool
{
public:
    static Pool& get()
    {
        static Pool* const pool = new Pool;
        return *pool;
    }

    Worker& take()
    {
        {
            std::lock_guard lock (mutex);
            if (!idle.empty())
            {
                Worker* w = idle.back();
                idle.pop_back();
                return *w;
            }
        }
        return *new Worker;
    }

    void giveBack (Worker& w)
    {
        std::lock_guard lock (mutex);
        idle.push_back (&w);
    }

private:
    std::mutex mutex;
    std::vector<Worker*> idle;
};

void Worker::loop()
{
    std::unique_lock lock (mutex);
    for (;;)
    {
        wake.wait (lock, [this] { return started > finished; });
        auto body = std::move (job);
        job = nullptr;
        lock.unlock();
        body();
        body = nullptr; // what the body captured goes before its end is reported
        lock.lock();
        ++finished;
        ended.notify_all();
        // Idle again only after the end is reported, so that the next body never starts
        // before a join of this one can see it has finished.
        lock.unlock();
        Pool::get().giveBack (*this);
        lock.lock();
    }
}
} // namespace

struct SystemThread::Impl
{
    Worker* worker = nullptr;
    uint64_t job = 0;
    bool realTime = false;
};

SystemThread::SystemThread (std::function<void()> body, int priority) : impl (std::make_unique<Impl>())
{
    auto& w = Pool::get().take();
    // The worker is idle: its priority can be set before the body starts.
    impl->realTime = setRealTimePriority (w.handle(), priority);
    if (w.realTime && !impl->realTime)
        setNormalPriority (w.handle());
    w.realTime = impl->realTime;

    impl->worker = &w;
    impl->job = w.run (std::move (body));
}

SystemThread::~SystemThread()
{
    join();
}

void SystemThread::join() noexcept
{
    if (impl->worker == nullptr)
        return;
    // A body that joins its own thread does not wait for itself.
    if (!impl->worker->hasFinished (impl->job) && impl->worker->id() == std::this_thread::get_id())
        return;
    impl->worker->waitFor (impl->job);
    impl->worker = nullptr;
}

bool SystemThread::hasRealTimePriority() const noexcept
{
    return impl->realTime;
}

} // namespace tz
