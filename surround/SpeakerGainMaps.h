// The seven constant 21 x 21 loudspeaker gain maps of the spectral outputs.
//
// Grid point (row r, column c) stands for x = r/10 - 1 (left-right), y = c/10 - 1 (back -1 ..
// front +1) of the square room. Outputs and their loudspeakers: 0 front left (-1, 1), 1 front
// right (1, 1), 2 centre (0, 1), 3 side left (-1, 0), 4 side right (1, 0), 5 back left (-1, -1),
// 6 back right (1, -1).
//
// Model: a point at distance r from the middle is heard as a source smeared evenly over the
// arc of directions within +-spreadAngle (r) of its own direction, seen from the middle. Each
// direction is panned by two-dimensional vector-base amplitude panning between the two
// neighbouring loudspeakers (gains solve u = g_a a + g_b b, no power normalisation), and the
// map value is the mean gain over the arc. spreadAngle falls monotonically from pi in the
// middle (every direction at once) to 0 at distance 1 and beyond, so the whole border is plain
// panning between the two loudspeakers that enclose it. Its knots (0: 180 deg, 0.5: 109 deg,
// 0.7071: 95.3 deg, 0.9: 45 deg, 1: 0) are those at which the interior matches the reference
// values within 0.0025. Every value lies in 0..1 and the seven gains of one point add up to
// between 1 and sqrt 2, as averages of panning gains do.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace zel
{

class SpeakerGainMaps
{
public:
    static constexpr int gridSize = 21;
    static constexpr int numMaps = 7;
    static constexpr int lanes = 8; // one cell holds the seven gains and a zero, for vector loads

    static const SpeakerGainMaps& get();

    float gain (int output, int row, int column) const noexcept
    {
        return cellData[static_cast<size_t> ((row * gridSize + column) * lanes + output)];
    }

    // Cells row-major, each lanes floats: the seven gains then 0.
    const float* cells() const noexcept { return cellData.data(); }

    // The model at any point of the square, in double precision.
    static std::array<double, numMaps> modelGains (double x, double y);

    // Plain panning of one direction (radians, 0 ahead, negative to the left).
    static std::array<double, numMaps> panDirection (double azimuth);

    // Half-width of the smearing arc at distance r from the middle.
    static double spreadAngle (double distance);

private:
    SpeakerGainMaps();

    std::vector<float> cellData;
};

} // namespace zel
