// Measures of a waveform's smoothness for the plug-in tests, free of JUCE.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace testsignals
{

/** The sharpest bend (second difference) of a waveform in [from, to): a click is a sudden bend,
    while a low tone bends little from one sample to the next, however loud. */
inline double sharpestBend (const float* x, std::size_t from, std::size_t to)
{
    double sharpest = 0;
    for (auto i = std::max<std::size_t> (from, 2); i < to; ++i)
        sharpest = std::max (sharpest, std::abs ((double)x[i] - 2.0 * x[i - 1] + x[i - 2]));
    return sharpest;
}

} // namespace testsignals
