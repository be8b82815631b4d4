// Counts malloc, calloc and realloc too: the program is linked with --wrap for them, so every
// call from its statically linked code (JUCE's buffers use them) comes here first.
#include "tests/support/AllocationWatch.h"

#include <cstddef>

extern "C"
{
    void* __real_malloc (std::size_t);
    void* __real_calloc (std::size_t, std::size_t);
    void* __real_realloc (void*, std::size_t);

    void* __wrap_malloc (std::size_t size)
    {
        zeltest::detail::noteAllocation();
        return __real_malloc (size);
    }

    void* __wrap_calloc (std::size_t count, std::size_t size)
    {
        zeltest::detail::noteAllocation();
        return __real_calloc (count, size);
    }

    void* __wrap_realloc (void* p, std::size_t size)
    {
        zeltest::detail::noteAllocation();
        return __real_realloc (p, size);
    }
}

namespace
{
// operator new counts for itself; it must not be counted a second time through __wrap_malloc.
[[maybe_unused]] const bool useRealMalloc = (zeltest::detail::rawMalloc = &__real_malloc, true);
} // namespace
