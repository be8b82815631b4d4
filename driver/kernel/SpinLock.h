// A kernel spin lock: short critical sections on the data path, never held across a wait.
// Header-only so that the lock and unlock stay inline on the period path.
#pragma once

#include <atomic>
#include <thread>

namespace tz
{

class SpinLock
{
public:
    SpinLock() = default;
    SpinLock (const SpinLock&) = delete;
    SpinLock& operator= (const SpinLock&) = delete;

    void lock() noexcept
    {
        for (int spins = 0;; ++spins)
        {
            if (!flag.exchange (true, std::memory_order_acquire))
                return;

            while (flag.load (std::memory_order_relaxed))
            {
                // In user space the holder can be preempted; give it the processor rather
                // than burn a whole time slice.
                if (++spins > 64)
                    std::this_thread::yield();
            }
        }
    }

    bool tryLock() noexcept { return !flag.exchange (true, std::memory_order_acquire); }

    void unlock() noexcept { flag.store (false, std::memory_order_release); }

private:
    std::atomic<bool> flag{false};
};

/** Holds a SpinLock for the lifetime of the scope. */
class SpinLockGuard
{
public:
    explicit SpinLockGuard (SpinLock& l) noexcept : lock (l) { lock.lock(); }
    ~SpinLockGuard() { lock.unlock(); }

    SpinLockGuard (const SpinLockGuard&) = delete;
    SpinLockGuard& operator= (const SpinLockGuard&) = delete;

private:
    SpinLock& lock;
};

} // namespace tz
