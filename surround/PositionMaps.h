// The four constant 256 x 256 maps from which the engine builds its position tables.
//
// Axes (row index first, row-major):
//   radius, azimuth    row i: pan -1 + 2i/255 (-1 is all left); column j: phase difference
//                      pi*j/255 between the channels (the phase coordinate 2*delta/pi - 1).
//   azimuthSpread      row i: azimuth -pi + 2*pi*i/255; column j: spread 2*pi*j/255.
//   radiusShape        row i: radius sqrt(2)*i/255; column j: shape -0.3 + 0.6*j/255.
//
// Radius (0..sqrt 2) and azimuth (radians, negative to the left, 0 ahead) place a bin at
// x = R sin Az (left-right), y = R cos Az (front-back, +1 front) in the square room. They come
// from this model of where a (pan p, phase difference d) bin sits:
//   x = clamp (p * widen (d), -1, 1)
//   y = centreDepth (d) + (1 - centreDepth (d)) * |p|^cornerPull (d)
// widen, centreDepth and cornerPull are monotone cubics through their values at d = 0, pi/4,
// pi/2, 3pi/4 and pi (see PositionMaps.cpp). In words: in phase a bin sits on the front edge
// at x = pan; a growing phase difference draws a centred bin straight back (to the back edge
// at d = pi) and pushes an off-centre one outwards onto the side edge, faster the further
// back it goes; a fully one-sided bin stays in its front corner.
//
// The spread and shape maps are the shaping formulas, stored as floats.
#pragma once

#include <vector>

namespace zel
{

class PositionMaps
{
public:
    static constexpr int size = 256;

    // The process-wide maps, built on first use (at engine construction, never on the audio thread).
    static const PositionMaps& get();

    const float* radius() const noexcept { return radiusMap.data(); }
    const float* azimuth() const noexcept { return azimuthMap.data(); }
    const float* azimuthSpread() const noexcept { return azimuthSpreadMap.data(); }
    const float* radiusShape() const noexcept { return radiusShapeMap.data(); }

    // Bilinear lookup at fractional (row, column); the last cell is extended beyond 254.
    static float lookup (const float* map, float row, float column) noexcept;

    // The same for a map of angles: corners are first unwrapped to within pi of the first one,
    // so a lookup between two equivalent angles (-pi/4 and 7pi/4) keeps the direction.
    static float lookupAngle (const float* map, float row, float column) noexcept;

    // The model above at one point, in double precision.
    struct Point
    {
        double x, y;
    };
    static Point modelPoint (double pan, double phaseDifference);

    // The shaping formulas behind the two other maps.
    static double shapedAzimuth (double azimuth, double spread);
    static double shapedRadius (double radius, double shape);

private:
    PositionMaps();

    std::vector<float> radiusMap, azimuthMap, azimuthSpreadMap, radiusShapeMap;
};

} // namespace zel
