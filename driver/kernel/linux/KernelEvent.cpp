/*
 * Builds the event from a flag, a mutex and a condition variable. Setters change the flag under
 * the mutex and then wake the waiters, which look at the flag again before they return.
 */
#include "driver/kernel/KernelEvent.h"

#include <condition_variable>
#include <mutex>

namespace tz
{

struct KernelEvent::Impl
{
    Type type;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
};

KernelEvent::KernelEvent (Type type) : impl (std::make_unique<Impl>())
{
    impl->type = type;
}

KernelEvent::~KernelEvent() = default;

void KernelEvent::set() noexcept
{
    {
        std::lock_guard lock (impl->mutex);
        impl->signalled = true;
    }
    // Wakes every waiter, but with the synchronisation type the first to retake the mutex clears
    // the flag, and the others find it false and go on waiting.
    impl->changed.notify_all();
}

void KernelEvent::reset() noexcept
{
    std::lock_guard lock (impl->mutex);
    impl->signalled = false;
}

bool KernelEvent::isSet() const noexcept
{
    std::lock_guard lock (impl->mutex);
    return impl->signalled;
}

bool KernelEvent::wait (std::chrono::nanoseconds timeout) noexcept
{
    std::unique_lock lock (impl->mutex);
    // The predicate absorbs spurious wake-ups and returns at once when the event is already set,
    // so a zero timeout merely polls.
    if (!impl->changed.wait_for (lock, timeout, [this] { return impl->signalled; }))
        return false;

    if (impl->type == Type::synchronisation)
        impl->signalled = false;

    return true;
}

void KernelEvent::wait() noexcept
{
    std::unique_lock lock (impl->mutex);
    impl->changed.wait (lock, [this] { return impl->signalled; });

    if (impl->type == Type::synchronisation)
        impl->signalled = false;
}

} // namespace tz
