// Counts heap allocations made on watched threads: operator new and, for the code linked into
// the test (JUCE's buffers use it), malloc, calloc and realloc.
#pragma once

#include <functional>

namespace zeltest
{
/** Allocations the calling thread makes while `work` runs. */
long countAllocations (const std::function<void()>& work);

/** From now on the calling thread's allocations count into watchedAllocations(). Cheap enough to
    call on every audio block. */
void watchAllocationsOnThisThread() noexcept;
long watchedAllocations() noexcept;
} // namespace zeltest
