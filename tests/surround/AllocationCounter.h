// Counts calls of the global operator new in this test program, so a test can show that a
// stretch of real-time code allocated nothing.
#pragma once

#include <cstddef>

namespace allocationCounter
{
size_t count() noexcept;
}
