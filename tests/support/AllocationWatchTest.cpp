// The allocation tests prove something only if the watch sees allocations: of operator new and,
// in programs linked with the malloc flavour, of malloc; on the right thread only.
#include "tests/support/AllocationWatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <thread>

namespace
{
// Called by name, so the compiler cannot leave the allocation out as it may for a new-expression.
void allocateOnce()
{
    ::operator delete (::operator new (16));
}

void mallocOnce()
{
    void* (*volatile callMalloc) (std::size_t) = &std::malloc;
    std::free (callMalloc (16));
}
} // namespace

TEST (AllocationWatch, SeesNewAndMallocOnItsOwnThreadOnly)
{
    EXPECT_EQ (zeltest::countAllocations (allocateOnce), 1);
    EXPECT_EQ (zeltest::countAllocations (mallocOnce), 1);
    EXPECT_EQ (zeltest::countAllocations ([] { std::thread (allocateOnce).join(); }),
               1); // the thread's own state, not what it allocates itself

    const long before = zeltest::watchedAllocations();
    std::thread (
        []
        {
            zeltest::watchAllocationsOnThisThread();
            allocateOnce();
            zeltest::watchAllocationsOnThisThread (false);
            allocateOnce();
        })
        .join();
    EXPECT_EQ (zeltest::watchedAllocations() - before, 1);
}
