/*
 * Fills four square lookup tables once, on the first call of get(), and reads them back by
 * bilinear interpolation. Two tables hold the polar form of modelPoint(), which combines three
 * monotone curves of the phase difference; the other two sample shapedAzimuth() and
 * shapedRadius(). Angles need their own lookup, because blending across the jump between -pi and
 * pi would otherwise give a direction on the opposite side.
 */
#include "surround/PositionMaps.h"

#include "surround/MonotoneCubic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel
{

namespace
{
constexpr double pi = std::numbers::pi;

// Knots of the position model at phase differences 0, pi/4, pi/2, 3pi/4 and pi. The values are
// chosen so that the maps meet their reference points: a centred bin sits at depth 0.9859 in
// phase, 0.54 at pi/4, 0.178 at pi/2, -0.25 at 3pi/4 and on the back edge at pi; a half-left
// bin passes (-0.56, 0.64), (-0.74, 0.37), (-1, 0.03) and (-1, -0.66); the 3pi/4 widening sets
// the smallest radius on the grid (0.0088), the pi widening the back azimuth next to the
// centre (3.1193).
const std::vector<double>& phaseKnots()
{
    static const std::vector<double> knots{0.0, pi / 4.0, pi / 2.0, 3.0 * pi / 4.0, pi};
    return knots;
}

struct Model
{
    MonotoneCubic centreDepth{phaseKnots(), {0.98590, 0.54, 0.178, -0.25, -0.99995}};
    MonotoneCubic widen{phaseKnots(), {1.00793, 1.12, 1.48, 3.4507, 5.684}};
    MonotoneCubic cornerPull{phaseKnots(), {2.2, 2.202, 2.098, 2.158, 2.543}};
};

const Model& model()
{
    static const Model m;
    return m;
}

float bilinear (float a, float b, float c, float d, float fx, float fy) noexcept
{
    return (1.0f - fx) * (1.0f - fy) * a + fx * (1.0f - fy) * b + (1.0f - fx) * fy * c + fx * fy * d;
}

// Shifts angle by whole turns until it lies within pi of reference: 3.0 against -3.0 becomes 3.0 -
// 2 pi = -3.28, so the blend runs through the back instead of through 0.
float unwrapNear (float angle, float reference) noexcept
{
    constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
    while (angle - reference > std::numbers::pi_v<float>)
        angle -= twoPi;
    while (reference - angle > std::numbers::pi_v<float>)
        angle += twoPi;
    return angle;
}

struct Cell
{
    int ix, iy;
    float fx, fy;
};

Cell cellAt (float row, float column) noexcept
{
    // Row 255 falls in cell 254 with a fraction of 1, which reads the last entry without stepping
    // past the table. Rows and columns must not be negative, as only the upper end is limited.
    const int ix = std::min (static_cast<int> (std::floor (row)), PositionMaps::size - 2);
    const int iy = std::min (static_cast<int> (std::floor (column)), PositionMaps::size - 2);
    return {ix, iy, row - static_cast<float> (ix), column - static_cast<float> (iy)};
}
} // namespace

const PositionMaps& PositionMaps::get()
{
    static const PositionMaps maps;
    return maps;
}

PositionMaps::PositionMaps()
    : radiusMap (size * size), azimuthMap (size * size), azimuthSpreadMap (size * size), radiusShapeMap (size * size)
{
    for (int i = 0; i < size; ++i)
    {
        for (int j = 0; j < size; ++j)
        {
            const int at = i * size + j;
            const auto point = modelPoint (-1.0 + 2.0 * i / 255.0, pi * j / 255.0);
            radiusMap[at] = static_cast<float> (std::hypot (point.x, point.y));
            azimuthMap[at] = static_cast<float> (std::atan2 (point.x, point.y));
            azimuthSpreadMap[at] =
                static_cast<float> (shapedAzimuth (-pi + 2.0 * pi * i / 255.0, 2.0 * pi * j / 255.0));
            radiusShapeMap[at] =
                static_cast<float> (shapedRadius (std::sqrt (2.0) * i / 255.0, -0.3 + 0.6 * j / 255.0));
        }
    }
}

PositionMaps::Point PositionMaps::modelPoint (double pan, double phaseDifference)
{
    const auto& m = model();
    const double depth = m.centreDepth (phaseDifference);
    const double x = std::clamp (pan * m.widen (phaseDifference), -1.0, 1.0);
    // At |pan| = 1 the power is 1 and y is 1 whatever the depth, which keeps a one-sided bin at
    // the front.
    const double y = depth + (1.0 - depth) * std::pow (std::abs (pan), m.cornerPull (phaseDifference));
    return {x, y};
}

// Bends azimuth so that +-pi/4 lands on +-spread/2 and the rest of the circle stretches to fit; a
// spread of pi/2 changes no direction. Results left of -pi/4 come out a full turn higher, which
// lookupAngle() undoes between neighbouring entries.
double PositionMaps::shapedAzimuth (double azimuth, double spread)
{
    if (std::abs (azimuth) <= pi / 4.0)
        return azimuth * 2.0 * spread / pi;
    if (azimuth > pi / 4.0)
        return spread / 2.0 + (azimuth - pi / 4.0) * (pi - spread / 2.0) / (3.0 * pi / 4.0);
    return 2.0 * pi - (spread / 2.0 + (-azimuth - pi / 4.0) * (pi - spread / 2.0) / (3.0 * pi / 4.0));
}

// Shape 0 leaves the radius alone up to 1. At radius 0.5, shape 0.3 gives 1 - 0.5^7 = 0.992 and
// shape -0.3 gives 0.5^7 = 0.008.
double PositionMaps::shapedRadius (double radius, double shape)
{
    if (shape <= 0.0)
        return std::pow (radius, 1.0 - 20.0 * shape);
    // A radius above 1 would put a negative base under a fractional power, which is NaN.
    if (radius >= 1.0)
        return 1.0;
    return 1.0 - std::pow (1.0 - radius, 1.0 + 20.0 * shape);
}

float PositionMaps::lookup (const float* map, float row, float column) noexcept
{
    const auto c = cellAt (row, column);
    const float* r0 = map + c.ix * size + c.iy;
    const float* r1 = r0 + size;
    return bilinear (r0[0], r1[0], r0[1], r1[1], c.fx, c.fy);
}

float PositionMaps::lookupAngle (const float* map, float row, float column) noexcept
{
    const auto c = cellAt (row, column);
    const float* r0 = map + c.ix * size + c.iy;
    const float* r1 = r0 + size;
    const float first = r0[0];
    return bilinear (first, unwrapNear (r1[0], first), unwrapNear (r0[1], first), unwrapNear (r1[1], first), c.fx,
                     c.fy);
}

} // namespace zel
