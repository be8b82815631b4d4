// Counts global operator new calls made on the current thread inside a scope, so a test can show
// that a stretch of real-time code (ours or a hosted plug-in's) allocated nothing while other
// threads go about their business.
#pragma once

#include <cstddef>

class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept;
    ~ScopedAllocationCount();

    size_t count() const noexcept;

private:
    size_t start;
};
