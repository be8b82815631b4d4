/*
 * Replaces the plain and nothrow forms of global operator new and delete so that each such
 * allocation reports to noteAllocation before it takes memory from rawMalloc. The report raises
 * the calling thread's own count, a process-wide count and, on threads that asked for it, a third
 * count shared between them. No count is ever reset, so a caller compares two readings.
 */
#include "tests/support/AllocationWatch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local long threadAllocations = 0;
thread_local bool watchedThread = false;
std::atomic<long> onWatchedThreads{0};
std::atomic<long> everywhere{0};

void* allocate (std::size_t size)
{
    zeltest::detail::noteAllocation();
    // malloc (0) may return null, which would look like exhausted memory here, so an empty request
    // asks for one byte.
    if (void* p = zeltest::detail::rawMalloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace zeltest
{
namespace detail
{
// Starts as a constant, so allocations made during static initialisation already find a function
// here, even before AllocationWatchMalloc.cpp redirects it.
void* (*rawMalloc) (std::size_t) = &std::malloc;

void noteAllocation() noexcept
{
    ++threadAllocations;
    everywhere.fetch_add (1, std::memory_order_relaxed);
    if (watchedThread)
        onWatchedThreads.fetch_add (1, std::memory_order_relaxed);
}
} // namespace detail

long countAllocations (const std::function<void()>& work)
{
    const ScopedAllocationCount scope;
    work();
    return scope.count();
}

ScopedAllocationCount::ScopedAllocationCount() noexcept : start (threadAllocations) {}

long ScopedAllocationCount::count() const noexcept
{
    return threadAllocations - start;
}

void watchAllocationsOnThisThread (bool watch) noexcept
{
    watchedThread = watch;
}

long watchedAllocations() noexcept
{
    return onWatchedThreads.load();
}

long processAllocations() noexcept
{
    return everywhere.load();
}
} // namespace zeltest

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    zeltest::detail::noteAllocation();
    return zeltest::detail::rawMalloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    zeltest::detail::noteAllocation();
    return zeltest::detail::rawMalloc (size == 0 ? 1 : size);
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
