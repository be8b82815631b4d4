/*
 * Tests the tables that turn a stereo bin's pan and phase difference into a point in a square, and
 * that point into gains for seven outputs. The first tests read the position tables directly or
 * blend neighbouring entries into an (x, y) point. The gain tests compute two-loudspeaker panning
 * from geometry and compare it with the table along the border, then hold the interior to bounds,
 * mirror symmetry and fixed values. One test also goes through SurroundEngine, to show that the
 * angle lookup's result carries over to the positions the engine reports.
 */
#include "surround/PositionMaps.h"
#include "surround/SpeakerGainMaps.h"
#include "surround/SurroundEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace zel;

namespace
{
constexpr double pi = std::numbers::pi;

// Row-major access: the row follows pan and the column follows phase difference in the radius and
// azimuth maps. There is no bounds check, so callers keep both indices at 255 or below.
float at (const float* map, int row, int column)
{
    return map[row * PositionMaps::size + column];
}

// Where the radius and azimuth maps put (pan, phase difference): the square's point at each of
// the four surrounding grid nodes, interpolated.
std::pair<double, double> pointAt (double pan, double phaseDifference)
{
    const auto& maps = PositionMaps::get();
    // Pan -1 to 1 and phase 0 to pi both stretch to 0 to 255. Pan 0 becomes 127.5, halfway between
    // rows 127 and 128, so no row holds the exact centre.
    const double a = (pan + 1.0) * 127.5, b = phaseDifference / pi * 255.0;
    // The cap at 254 keeps i + 1 and j + 1 inside the table. At pan 1, a is 255, i becomes 254 and
    // fa becomes 1, so the whole weight falls on row 255.
    const int i = std::min (static_cast<int> (a), 254), j = std::min (static_cast<int> (b), 254);
    const double fa = a - i, fb = b - j;
    double x = 0.0, y = 0.0;
    for (int di = 0; di < 2; ++di)
    {
        for (int dj = 0; dj < 2; ++dj)
        {
            // Bilinear weights; the four add up to 1.
            const double w = (di ? fa : 1.0 - fa) * (dj ? fb : 1.0 - fb);
            const double r = at (maps.radius(), i + di, j + dj), az = at (maps.azimuth(), i + di, j + dj);
            // Each node is turned into x and y before blending, because angles cannot be averaged
            // across their wrap. Azimuth is measured from the front, positive to the right, hence
            // sine for x and cosine for y: radius 1.4142 at -0.7854 gives (-1, 1), the front-left
            // corner.
            x += w * r * std::sin (az);
            y += w * r * std::cos (az);
        }
    }
    return {x, y};
}
} // namespace

TEST (PositionMaps, RadiusAndAzimuthMeetTheirReferenceValues)
{
    const auto& maps = PositionMaps::get();
    const float* radius = maps.radius();
    const float* azimuth = maps.azimuth();

    // Starts above the largest radius expected, so the first entry read replaces it.
    float smallest = 10.0f;
    for (int i = 0; i < PositionMaps::size; ++i)
    {
        for (int j = 0; j < PositionMaps::size; ++j)
        {
            smallest = std::min (smallest, at (radius, i, j));
            // Row i pairs with 255 - i since the centre lies between rows: 127 stands for pan
            // -0.0039 and 128 for +0.0039.
            ASSERT_NEAR (at (azimuth, i, j), -at (azimuth, 255 - i, j), 1e-6f) << "azimuth antisymmetric in pan";
            ASSERT_NEAR (at (radius, i, j), at (radius, 255 - i, j), 1e-6f) << "radius symmetric in pan";
        }
        EXPECT_NEAR (at (radius, 0, i), 1.4142f, 1e-4f);
        EXPECT_NEAR (at (radius, 255, i), 1.4142f, 1e-4f);
        EXPECT_NEAR (at (azimuth, 0, i), -0.7854f, 1e-4f);
        EXPECT_NEAR (at (azimuth, 255, i), 0.7854f, 1e-4f);
    }
    EXPECT_NEAR (smallest, 0.0088f, 2e-4f);

    for (int row : {127, 128})
    {
        const float side = row == 127 ? -1.0f : 1.0f;
        EXPECT_NEAR (at (radius, row, 0), 0.9859f, 3e-4f);
        // Phase pi/2 falls at column 127.5, so the mean of columns 127 and 128 stands for it. The
        // result agrees with the 0.18 expected at pan 0 and pi/2 in the next test.
        EXPECT_NEAR (0.5f * (at (radius, row, 127) + at (radius, row, 128)), 0.178f, 2e-3f);
        EXPECT_NEAR (at (radius, row, 255), 1.0002f, 3e-4f);
        EXPECT_NEAR (at (azimuth, row, 0), side * 0.0040f, 1e-4f);
        EXPECT_NEAR (at (azimuth, row, 255), side * 3.1193f, 5e-4f);
    }

    // Row 64 is pan 64 / 127.5 - 1, about -0.498, roughly half left. As the phase difference
    // grows, the direction swings from front left to rear left, so the negative azimuth grows in
    // magnitude.
    EXPECT_NEAR (at (azimuth, 64, 0), -0.4696f, 5e-4f);
    EXPECT_NEAR (at (azimuth, 64, 255), -2.1546f, 1e-3f);
    for (int j = 1; j < PositionMaps::size; ++j)
        ASSERT_GE (std::abs (at (azimuth, 64, j)), std::abs (at (azimuth, 64, j - 1))) << "rising in magnitude";
}

TEST (PositionMaps, MapsPlaceBinsAtTheReferencePoints)
{
    struct Case
    {
        double pan, phaseDifference, x, y;
    };
    for (const auto& c :
         {Case{0, pi / 4, 0, 0.54}, Case{0, pi / 2, 0, 0.18}, Case{0, 3 * pi / 4, 0, -0.25}, Case{0, pi, 0, -1},
          Case{-0.5, pi / 4, -0.56, 0.64}, Case{-0.5, pi / 2, -0.74, 0.37}, Case{-0.5, 3 * pi / 4, -1, 0.03},
          Case{-0.5, pi, -1, -0.66}, Case{-0.75, pi, -1, -0.04}, Case{0.5, pi / 2, 0.74, 0.37}})
    {
        const auto [x, y] = pointAt (c.pan, c.phaseDifference);
        EXPECT_NEAR (x, c.x, 0.01) << c.pan << ", " << c.phaseDifference;
        EXPECT_NEAR (y, c.y, 0.01) << c.pan << ", " << c.phaseDifference;
    }

    // In phase, a bin sits on the front edge at its pan; fully one-sided it stays in its corner.
    for (double pan = -1.0; pan <= 1.0; pan += 0.125)
    {
        const auto [x, y] = pointAt (pan, 0.0);
        EXPECT_NEAR (x, pan, 0.01) << pan;
        EXPECT_NEAR (y, 0.99, 0.015) << pan;
    }
    // Pan -1 gives fa = 0, so row 0 alone counts, and it holds the front-left corner in every
    // column.
    for (double delta = 0.0; delta <= pi; delta += pi / 8)
    {
        const auto [x, y] = pointAt (-1.0, delta);
        EXPECT_NEAR (x, -1.0, 1e-4) << delta;
        EXPECT_NEAR (y, 1.0, 1e-4) << delta;
    }
}

TEST (PositionMaps, ShapingMapsFollowTheirFormulas)
{
    const auto& maps = PositionMaps::get();
    // A spread of pi/2 keeps every azimuth (left-rear ones as 2pi - |azimuth|); 2pi sends all
    // but the front sector straight back.
    for (int i = 0; i < PositionMaps::size; i += 15)
    {
        // A step of 15 divides 255 exactly, so theta covers both ends, -pi at row 0 and pi at row
        // 255.
        const double theta = -pi + 2.0 * pi * i / 255.0;
        // The remainder drops whole turns: a result of 2pi - 2.4 for an azimuth of -2.4 counts as
        // the same direction.
        EXPECT_NEAR (std::remainder (PositionMaps::shapedAzimuth (theta, pi / 2) - theta, 2.0 * pi), 0.0, 1e-12);
        if (std::abs (theta) > pi / 4)
        {
            // The lookup scales a spread by 127.5 / pi, which makes column 255 a spread of 2pi.
            EXPECT_NEAR (at (maps.azimuthSpread(), i, 255), pi, 1e-6);
        }
    }
    EXPECT_NEAR (PositionMaps::shapedRadius (std::sqrt (2.0), -0.3), 11.3137, 1e-4);
    EXPECT_EQ (PositionMaps::shapedRadius (1.2, 0.1), 1.0);
    // The stored corner must agree with the direct call above at radius sqrt(2) and -0.3, within
    // float precision.
    EXPECT_NEAR (at (maps.radiusShape(), 255, 0), 11.3137f, 1e-3f);
}

TEST (PositionMaps, AngleLookupKeepsTheDirectionAcrossTheWrap)
{
    // -pi/4 falls between two rows of the spread map that store -0.76 and 2pi - 0.79: a plain
    // blend of the two would point to the right; the angle lookup keeps the front-left corner.
    const auto& maps = PositionMaps::get();
    // Gives row 95.625 and column 63.75. Both are fractional, so the lookup has to blend
    // neighbours instead of reading one entry.
    const float row = static_cast<float> ((-pi / 4 + pi) / pi * 127.5);
    const float column = static_cast<float> (pi / 2 / pi * 127.5);
    const float angle = PositionMaps::lookupAngle (maps.azimuthSpread(), row, column);
    // Sine and cosine are compared because -pi/4 and 7pi/4 are equally correct answers.
    EXPECT_NEAR (std::sin (angle), std::sin (-pi / 4), 2e-3);
    EXPECT_NEAR (std::cos (angle), std::cos (-pi / 4), 2e-3);

    // So a left-only bin stays in the front-left direction in the engine's tables.
    SurroundEngine engine (48000.0f);
    for (float delta : {0.0f, 1.0f, 3.14159f})
    {
        const auto position = engine.positionAt (-1.0f, delta);
        // Negative leftRight means left. With frontBack equal and opposite, the point lies on the
        // diagonal towards the front-left corner.
        EXPECT_LT (position.leftRight, -0.8f);
        EXPECT_NEAR (position.frontBack, -position.leftRight, 1e-5f);
    }
}

namespace
{
// Independent check of the border rule: two-dimensional panning between the loudspeakers a
// and b that enclose the point along the border, seen from the middle.
std::pair<double, double> panBetween (double x, double y, std::pair<double, double> a, std::pair<double, double> b)
{
    // The vectors are scaled to length 1 so that direction alone matters. None may be the origin,
    // which would divide by zero; border points and loudspeakers are all at least 1 away from it.
    const double n = std::hypot (x, y), na = std::hypot (a.first, a.second), nb = std::hypot (b.first, b.second);
    const double ux = x / n, uy = y / n, ax = a.first / na, ay = a.second / na, bx = b.first / nb, by = b.second / nb;
    // Cramer's rule for ga * a + gb * b = u. For the middle of the back edge, u is (0, -1) and the
    // corners are (-0.7071, -0.7071) and (0.7071, -0.7071), so det is 1 and both gains are 0.7071.
    // The two loudspeakers must not lie on one line through the middle, or det is zero.
    const double det = ax * by - bx * ay;
    return {(ux * by - bx * uy) / det, (ax * uy - ux * ay) / det};
}

// Indexed by output, as (x, y) with x from left to right and y from back to front.
const std::array<std::pair<double, double>, 7> speakerAt{{{-1, 1}, {1, 1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {1, -1}}};
// The output that takes over when left and right are swapped; the centre, output 2, maps to
// itself.
constexpr std::array<int, 7> mirrorOf{1, 0, 2, 4, 3, 6, 5};
} // namespace

TEST (SpeakerGainMaps, BorderIsPlainPanningBetweenTheEnclosingLoudspeakers)
{
    const auto& maps = SpeakerGainMaps::get();
    for (int row = 0; row < 21; ++row)
    {
        for (int column = 0; column < 21; ++column)
        {
            if (row != 0 && row != 20 && column != 0 && column != 20)
                continue;
            // 21 nodes at steps of 0.1: row or column 0 is -1, 10 is 0 and 20 is 1.
            const double x = row / 10.0 - 1.0, y = column / 10.0 - 1.0;
            // The two enclosing loudspeakers, by edge (corners belong to either).
            int a = -1, b = -1;
            // The front edge is split at the centre loudspeaker, while outputs 5 and 6 share the
            // whole back edge. The order of the branches decides which edge handles a corner, but
            // either choice gives its loudspeaker gain 1 and the partner 0.
            if (column == 20)
                a = x <= 0 ? 0 : 2, b = x <= 0 ? 2 : 1;
            else if (column == 0)
                a = 5, b = 6;
            else if (row == 0)
                a = y >= 0 ? 3 : 5, b = y >= 0 ? 0 : 3;
            else
                a = y >= 0 ? 4 : 6, b = y >= 0 ? 1 : 4;
            const auto [ga, gb] =
                panBetween (x, y, speakerAt[static_cast<size_t> (a)], speakerAt[static_cast<size_t> (b)]);
            for (int t = 0; t < 7; ++t)
            {
                // Every output outside the enclosing pair must be silent on the border.
                const double want = t == a ? ga : (t == b ? gb : 0.0);
                ASSERT_NEAR (maps.gain (t, row, column), want, 0.0025)
                    << "output " << t << " at " << row << "," << column;
            }
        }
    }

    // Fixed values that do not depend on panBetween. At row 4, column 20 the point is (-0.6, 1),
    // for which panBetween gives 0.728 and 0.343, within tolerance of the 0.726 and 0.345 listed.
    struct Case
    {
        int output, row, column;
        float value;
    };
    for (const auto& c :
         {Case{0, 2, 20, 0.882f}, Case{2, 2, 20, 0.158f}, Case{0, 4, 20, 0.726f}, Case{2, 4, 20, 0.345f},
          Case{0, 6, 20, 0.525f}, Case{2, 6, 20, 0.557f}, Case{0, 8, 20, 0.277f}, Case{2, 8, 20, 0.785f},
          Case{5, 10, 0, 0.708f}, Case{6, 10, 0, 0.706f}})
        EXPECT_NEAR (maps.gain (c.output, c.row, c.column), c.value, 0.0025f)
            << c.output << " at " << c.row << "," << c.column;

    for (int t = 0; t < 7; ++t)
    {
        // Loudspeakers stand exactly on grid nodes, so each must play alone there, under a much
        // tighter tolerance than the rest of the border.
        const int row = static_cast<int> (std::lround ((speakerAt[static_cast<size_t> (t)].first + 1.0) * 10.0));
        const int column = static_cast<int> (std::lround ((speakerAt[static_cast<size_t> (t)].second + 1.0) * 10.0));
        for (int other = 0; other < 7; ++other)
            EXPECT_NEAR (maps.gain (other, row, column), other == t ? 1.0f : 0.0f, 1e-6f) << t << "/" << other;
    }
}

TEST (SpeakerGainMaps, InteriorIsSymmetricBoundedAndMeetsTheReferenceValues)
{
    const auto& maps = SpeakerGainMaps::get();
    for (int row = 0; row < 21; ++row)
    {
        for (int column = 0; column < 21; ++column)
        {
            float sum = 0.0f;
            for (int t = 0; t < 7; ++t)
            {
                const float g = maps.gain (t, row, column);
                ASSERT_GE (g, 0.0f);
                ASSERT_LE (g, 1.0f);
                // 20 - row flips left and right while the column, front to back, stays. On row 10
                // the node is its own mirror, so paired outputs must match.
                ASSERT_NEAR (g, maps.gain (mirrorOf[static_cast<size_t> (t)], 20 - row, column), 0.0025f);
                sum += g;
            }
            // One loudspeaker alone sums to 1; two equal ones at right angles sum to 2 x 0.7071 =
            // 1.4142, the upper limit.
            ASSERT_GE (sum, 1.0f - 1e-5f) << row << "," << column;
            ASSERT_LE (sum, 1.4142f + 1e-4f) << row << "," << column;
        }
    }

    // The border rule cannot supply values here: at node (10, 10) the point is the middle itself
    // and has no direction. The interior is held to listed gains instead, with a wider tolerance.
    struct Case
    {
        int row, column;
        std::array<float, 7> gains; // front left, front right, centre, side left, side right, back left, back right
    };
    for (const auto& c : {Case{10, 10, {0.131f, 0.131f, 0.134f, 0.131f, 0.131f, 0.226f, 0.226f}},
                          Case{5, 5, {0.151f, 0.0f, 0.002f, 0.247f, 0.002f, 0.427f, 0.326f}},
                          Case{10, 15, {0.216f, 0.216f, 0.220f, 0.180f, 0.180f, 0.021f, 0.021f}},
                          Case{10, 5, {0.021f, 0.021f, 0.0f, 0.180f, 0.180f, 0.371f, 0.371f}},
                          Case{1, 10, {0.264f, 0.0f, 0.0f, 0.527f, 0.0f, 0.263f, 0.0f}}})
        for (int t = 0; t < 7; ++t)
            EXPECT_NEAR (maps.gain (t, c.row, c.column), c.gains[static_cast<size_t> (t)], 0.005f)
                << "output " << t << " at " << c.row << "," << c.column;
}
