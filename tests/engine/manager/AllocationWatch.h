// Counts heap allocations made on the calling thread while a piece of code runs: operator new
// and, for the code linked into the test (JUCE's buffers use it), malloc, calloc and realloc.
#pragma once

#include <functional>

namespace zeltest
{
long countAllocations (const std::function<void()>& work);
}
