// Counts heap allocations, so a test or a benchmark can show that a stretch of real-time code
// (ours or a hosted plug-in's) allocated nothing while other threads go about their business.
// Linking this replaces the program's global operator new and delete. Programs that also want
// malloc, calloc and realloc from statically linked code counted link `zel_alloc_watch_malloc`.
#pragma once

#include <cstddef>
#include <functional>

namespace zeltest
{
/** Allocations the calling thread makes while `work` runs. */
long countAllocations (const std::function<void()>& work);

/** Counts the calling thread's allocations while it lives. */
class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept;
    long count() const noexcept;

private:
    long start;
};

/** From now on the calling thread's allocations count into watchedAllocations() (or no longer,
    with false). Cheap enough to call on every audio block. */
void watchAllocationsOnThisThread (bool watch = true) noexcept;
long watchedAllocations() noexcept;

/** Allocations of every thread of the program so far. */
long processAllocations() noexcept;

namespace detail
{
void noteAllocation() noexcept;
extern void* (*rawMalloc) (std::size_t);
} // namespace detail
} // namespace zeltest
