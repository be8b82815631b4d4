/*
 * Replaces the program's global operator new and delete: allocations on a thread that has switched
 * its own flag on raise one counter shared by all threads, while the memory comes from malloc and
 * goes back through free.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool watched = false;
std::atomic<long> counted{0};
} // namespace

void watchAllocationsOnThisThread (bool watch) noexcept
{
    watched = watch;
}

long watchedAllocationCount() noexcept
{
    return counted.load();
}

void* operator new (std::size_t size)
{
    if (watched)
        ++counted;

    // malloc may return null for a size of 0, which would look like a failure, so one byte is
    // requested instead.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    // Goes through the single-object form, so an array is counted once.
    return operator new (size);
}

void operator delete (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

void operator delete[] (void* p) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
