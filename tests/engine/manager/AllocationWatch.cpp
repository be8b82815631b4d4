/*
 * Replaces the global operator new and delete and supplies the linker's wrappers for malloc,
 * calloc and realloc; each allocation passes note() before it reaches the real allocator. note()
 * adds to a per-thread count while countAllocations() runs its work, and to one process-wide
 * atomic total on threads marked for good. Frees are not counted.
 */
#include "AllocationWatch.h"

#include <atomic>
#include <cstdlib>
#include <new>

extern "C"
{
    void* __real_malloc (std::size_t);
    void* __real_calloc (std::size_t, std::size_t);
    void* __real_realloc (void*, std::size_t);
}

namespace
{
// Being per thread, the flags and the count need no lock, and allocations by other threads during
// the work stay out of its result.
thread_local bool watching = false;
thread_local bool watchedForGood = false;
thread_local long counted = 0;
std::atomic<long> countedOnWatchedThreads{0};

void note() noexcept
{
    if (watching)
        ++counted;

    if (watchedForGood)
        ++countedOnWatchedThreads;
}
} // namespace

namespace zeltest
{
long countAllocations (const std::function<void()>& work)
{
    counted = 0;
    watching = true;
    work();
    watching = false;
    return counted;
}

void watchAllocationsOnThisThread() noexcept
{
    watchedForGood = true;
}

long watchedAllocations() noexcept
{
    return countedOnWatchedThreads.load();
}
} // namespace zeltest

void* operator new (std::size_t size)
{
    note();

    // Calls the real malloc, since the wrapped one would count the same allocation twice. Size 0
    // becomes 1 because malloc (0) may return null, which would be taken for failure here.
    if (void* p = __real_malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void operator delete (void* p) noexcept
{
    std::free (p);
}

void operator delete[] (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}

// The test is linked with --wrap for these, so calls from the statically linked code come here.
extern "C"
{
    void* __wrap_malloc (std::size_t size)
    {
        note();
        return __real_malloc (size);
    }

    void* __wrap_calloc (std::size_t count, std::size_t size)
    {
        note();
        return __real_calloc (count, size);
    }

    void* __wrap_realloc (void* p, std::size_t size)
    {
        note();
        return __real_realloc (p, size);
    }
}
