#include "surround/LinkwitzRileyCrossover.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel
{

void LinkwitzRileyCrossover::setFrequency (double requested, double sampleRate) noexcept
{
    frequency = std::max (requested, minimumFrequency);
    const double k = std::tan (std::numbers::pi * frequency / sampleRate);
    const double w = 2.0 * std::numbers::pi * frequency;
    const double u = w / k;
    const double g = u * u + 2.0 * w * u + w * w;

    a1 = (2.0 * w * w - 2.0 * u * u) / g;
    a2 = (u * u - 2.0 * w * u + w * w) / g;
    lowPass = {w * w / g, 2.0 * w * w / g};
    highPass = {u * u / g, -2.0 * u * u / g};
}

void LinkwitzRileyCrossover::flushDenormals() noexcept
{
    // Far below the float resolution of any signal the rings can hold, far above denormals.
    // A memory that a non-finite input sample has spoilt is cleared too, or the filter would
    // give nothing but NaN from then on.
    constexpr double floor = 1.0e-20;
    for (auto& filter : memories)
        for (auto& m : filter)
            if (std::abs (m) < floor || !std::isfinite (m))
                m = 0.0;
}

void LinkwitzRileyCrossover::reset() noexcept
{
    for (auto& filter : memories)
        filter = {};
}

} // namespace zel
