/*
 * Turns a table of knots into a smooth curve: the constructor derives one slope per knot from the
 * neighbouring secants, and the call operator evaluates the cubic Hermite piece that holds x. The
 * slopes are fixed at construction, so evaluation only reads.
 */
#include "surround/MonotoneCubic.h"

#include <cmath>
#include <utility>

namespace zel
{

namespace
{
double sign (double v) noexcept
{
    return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0);
}

double endSlope (double h0, double h1, double m0, double m1) noexcept
{
    const double d = ((2.0 * h0 + h1) * m0 - h0 * m1) / (h0 + h1);
    // An end slope pointing against its own secant would overshoot, so it is flattened.
    if (sign (d) != sign (m0))
        return 0.0;
    if (sign (m0) != sign (m1) && std::abs (d) > 3.0 * std::abs (m0))
        return 3.0 * m0;
    return d;
}
} // namespace

MonotoneCubic::MonotoneCubic (std::vector<double> knotsIn, std::vector<double> valuesIn)
    : knots (std::move (knotsIn)), values (std::move (valuesIn)), slopes (knots.size(), 0.0)
{
    const size_t n = knots.size();
    std::vector<double> h (n - 1), m (n - 1);
    for (size_t i = 0; i + 1 < n; ++i)
    {
        h[i] = knots[i + 1] - knots[i];
        m[i] = (values[i + 1] - values[i]) / h[i];
    }

    if (n == 2)
    {
        slopes[0] = slopes[1] = m[0];
        return;
    }

    for (size_t k = 1; k + 1 < n; ++k)
    {
        if (sign (m[k - 1]) != sign (m[k]) || m[k - 1] == 0.0 || m[k] == 0.0)
            continue;
        // With equal spacing of 1 and secants 1 and 3, both weights are 3 and the slope is 6 /
        // (3/1 + 3/3) = 1.5, nearer the flatter side.
        const double w1 = 2.0 * h[k] + h[k - 1];
        const double w2 = h[k] + 2.0 * h[k - 1];
        slopes[k] = (w1 + w2) / (w1 / m[k - 1] + w2 / m[k]);
    }
    slopes[0] = endSlope (h[0], h[1], m[0], m[1]);
    slopes[n - 1] = endSlope (h[n - 2], h[n - 3], m[n - 2], m[n - 3]);
}

double MonotoneCubic::operator() (double x) const noexcept
{
    size_t i = 0;
    // Stopping at the last piece lets x beyond either end use the nearest cubic.
    while (i + 2 < knots.size() && x > knots[i + 1])
        ++i;

    const double h = knots[i + 1] - knots[i];
    const double t = (x - knots[i]) / h;
    const double t2 = t * t, t3 = t2 * t;
    return (2.0 * t3 - 3.0 * t2 + 1.0) * values[i] + (t3 - 2.0 * t2 + t) * h * slopes[i] +
           (-2.0 * t3 + 3.0 * t2) * values[i + 1] + (t3 - t2) * h * slopes[i + 1];
}

} // namespace zel
