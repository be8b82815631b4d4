/*
 * Computes, once on the first call of get(), how loudly each of seven loudspeakers plays a source
 * at each point of a square grid. modelGains() turns a point into a direction and a smearing
 * width; with no width it hands over to panDirection(), otherwise it sums closed-form integrals of
 * the panning gains arc by arc and divides by the width. The constructor samples it for one half
 * of the room and mirrors the rest.
 */
#include "surround/SpeakerGainMaps.h"

#include "surround/MonotoneCubic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel
{

namespace
{
constexpr double pi = std::numbers::pi;

// Loudspeakers in order of azimuth around the circle, starting behind on the left.
struct Speaker
{
    int output;
    double azimuth;
};
// Neighbours must stay in ascending azimuth and less than pi apart, since the panning gains divide
// by the sine of the gap. Six gaps are pi/4; the one behind, from output 6 round to output 5, is
// pi/2.
constexpr std::array<Speaker, 7> ring{{{5, -3.0 * pi / 4.0},
                                       {3, -pi / 2.0},
                                       {0, -pi / 4.0},
                                       {2, 0.0},
                                       {1, pi / 4.0},
                                       {4, pi / 2.0},
                                       {6, 3.0 * pi / 4.0}}};

// Mirror partner of each output across the front-back axis.
constexpr std::array<int, 7> mirrorOf{1, 0, 2, 4, 3, 6, 5};

// Integral of both panning gains of the arc between ring[i] and the next loudspeaker over the
// directions lo..hi, which lie inside that arc.
void addArcIntegral (std::array<double, 7>& sums, size_t i, double a, double b, double lo, double hi)
{
    // The gains are sin (b - phi) / s and sin (phi - a) / s; their antiderivatives cos (b - phi) /
    // s and -cos (phi - a) / s give the two differences below.
    const double s = std::sin (b - a);
    sums[static_cast<size_t> (ring[i].output)] += (std::cos (b - hi) - std::cos (b - lo)) / s;
    sums[static_cast<size_t> (ring[(i + 1) % ring.size()].output)] += (std::cos (lo - a) - std::cos (hi - a)) / s;
}
} // namespace

const SpeakerGainMaps& SpeakerGainMaps::get()
{
    static const SpeakerGainMaps maps;
    return maps;
}

double SpeakerGainMaps::spreadAngle (double distance)
{
    static const MonotoneCubic curve{{0.0, 0.5, std::sqrt (0.5), 0.9, 1.0},
                                     {pi, 109.0 * pi / 180.0, 95.3 * pi / 180.0, pi / 4.0, 0.0}};
    if (distance >= 1.0)
        return 0.0;
    return std::clamp (curve (distance), 0.0, pi);
}

std::array<double, 7> SpeakerGainMaps::panDirection (double azimuth)
{
    std::array<double, 7> gains{};
    // Directions behind the left back loudspeaker move up a turn into the last arc: -pi becomes
    // pi, halfway between outputs 6 and 5, and each gets sin (pi/4) = 0.707.
    double phi = std::remainder (azimuth, 2.0 * pi);
    if (phi < ring[0].azimuth)
        phi += 2.0 * pi;
    for (size_t i = 0; i < ring.size(); ++i)
    {
        const double a = ring[i].azimuth;
        const double b = i + 1 < ring.size() ? ring[i + 1].azimuth : ring[0].azimuth + 2.0 * pi;
        if (phi >= a && phi <= b)
        {
            const double s = std::sin (b - a);
            gains[static_cast<size_t> (ring[i].output)] = std::sin (b - phi) / s;
            gains[static_cast<size_t> (ring[(i + 1) % ring.size()].output)] = std::sin (phi - a) / s;
            break;
        }
    }
    return gains;
}

std::array<double, 7> SpeakerGainMaps::modelGains (double x, double y)
{
    const double azimuth = std::atan2 (x, y);
    const double halfWidth = spreadAngle (std::hypot (x, y));
    if (halfWidth <= 0.0)
        return panDirection (azimuth);

    std::array<double, 7> sums{};
    const double lo = azimuth - halfWidth, hi = azimuth + halfWidth;
    // The smear can reach from -2 pi to 2 pi, past the single turn that ring covers, so the arcs
    // are repeated a turn at a time. From azimuth pi with half-width pi/2 it ends at 3 pi/2,
    // beyond the last arc's 5 pi/4.
    for (int turn = -2; turn <= 2; ++turn)
    {
        for (size_t i = 0; i < ring.size(); ++i)
        {
            const double a = ring[i].azimuth + 2.0 * pi * turn;
            const double b = (i + 1 < ring.size() ? ring[i + 1].azimuth : ring[0].azimuth + 2.0 * pi) + 2.0 * pi * turn;
            const double from = std::max (a, lo), to = std::min (b, hi);
            if (to > from)
                addArcIntegral (sums, i, a, b, from, to);
        }
    }
    for (auto& g : sums)
        g /= hi - lo;
    return sums;
}

SpeakerGainMaps::SpeakerGainMaps() : cellData (gridSize * gridSize * lanes, 0.0f)
{
    auto at = [this] (int row, int column, int output) -> float&
    { return cellData[static_cast<size_t> ((row * gridSize + column) * lanes + output)]; };

    // The left half and the middle row are computed; the right half is their mirror image,
    // so the maps are exactly symmetric.
    for (int row = 0; row <= gridSize / 2; ++row)
    {
        for (int column = 0; column < gridSize; ++column)
        {
            const auto gains = modelGains (row / 10.0 - 1.0, column / 10.0 - 1.0);
            for (int t = 0; t < numMaps; ++t)
            {
                const double g = row == gridSize / 2
                                     ? 0.5 * (gains[static_cast<size_t> (t)] +
                                              gains[static_cast<size_t> (mirrorOf[static_cast<size_t> (t)])])
                                     : gains[static_cast<size_t> (t)];
                at (row, column, t) = static_cast<float> (std::clamp (g, 0.0, 1.0));
            }
        }
    }
    // The left half is complete by now; row 20 of output 1 copies row 0 of output 0.
    for (int row = gridSize / 2 + 1; row < gridSize; ++row)
        for (int column = 0; column < gridSize; ++column)
            for (int t = 0; t < numMaps; ++t)
                at (row, column, t) = at (gridSize - 1 - row, column, mirrorOf[static_cast<size_t> (t)]);
}

} // namespace zel
