// The uid the internal format gives a processor: a hash of its name.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace zel
{

/** h = h * 31 + c over the name's Unicode code points, wrapping in unsigned 32-bit arithmetic
    (a signed accumulator would overflow, which C++ leaves undefined), read back as signed. */
inline int32_t hashPluginName (const juce::String& name) noexcept
{
    uint32_t h = 0;
    for (auto p = name.getCharPointer(); !p.isEmpty();)
        h = h * 31u + (uint32_t)p.getAndAdvance();
    return static_cast<int32_t> (h);
}

} // namespace zel
