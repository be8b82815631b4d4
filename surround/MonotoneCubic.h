// A shape-preserving (monotone) piecewise cubic through a few knots.
//
// Slopes follow Fritsch and Butland: the weighted harmonic mean of the neighbouring secant
// slopes inside, a one-sided three-point estimate at the two ends, and zero wherever the data
// turns, so the curve never overshoots its knots. Used only to build the constant maps.
#pragma once

#include <vector>

namespace zel
{

class MonotoneCubic
{
public:
    // knots must be strictly increasing and both lists of equal length (at least two).
    MonotoneCubic (std::vector<double> knots, std::vector<double> values);

    // Value at x; outside the knots the end cubic is extended.
    double operator() (double x) const noexcept;

private:
    std::vector<double> knots, values, slopes;
};

} // namespace zel
