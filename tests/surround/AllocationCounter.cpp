/*
 * Replaces the global operator new and delete with malloc and free, counting requests from all
 * threads in one atomic total.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<size_t> allocations{0};

void* allocate (size_t size)
{
    allocations.fetch_add (1, std::memory_order_relaxed);
    // malloc (0) may return null, which would throw below, so 0 bytes are requested as 1.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

size_t allocationCounter::count() noexcept
{
    return allocations.load (std::memory_order_relaxed);
}

void* operator new (size_t size)
{
    return allocate (size);
}
void* operator new[] (size_t size)
{
    return allocate (size);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
// The size is not needed: free finds the block by its pointer.
void operator delete (void* p, size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, size_t) noexcept
{
    std::free (p);
}
