/*
 * Replaces global new and delete with malloc and free, counting throwing new calls per thread
 * while a scope lives.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local size_t allocations = 0;

void* allocate (size_t size)
{
    if (counting)
        ++allocations;
    // malloc (0) may return null, which would pass for exhaustion here, so zero bytes become one.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

ScopedAllocationCount::ScopedAllocationCount() noexcept : start (allocations)
{
    counting = true;
}

ScopedAllocationCount::~ScopedAllocationCount()
{
    // One flag, no depth: an inner scope's end also stops the outer's count.
    counting = false;
}

size_t ScopedAllocationCount::count() const noexcept
{
    // The tally never resets: 7 at the start and 9 now gives 2.
    return allocations - start;
}

void* operator new (size_t size)
{
    return allocate (size);
}
void* operator new[] (size_t size)
{
    return allocate (size);
}
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc (size == 0 ? 1 : size);
}
void operator delete (void* p) noexcept
{
    // Each new above draws from malloc, so free matches.
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, size_t) noexcept
{
    std::free (p);
}
