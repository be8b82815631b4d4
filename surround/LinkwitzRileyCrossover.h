// Stereo second-order Linkwitz-Riley crossover: a low-pass and a high-pass per channel, each two
// coincident real poles, by the bilinear transform pre-warped to the crossover frequency. Runs
// in double precision, transposed direct form II.
#pragma once

#include <array>

namespace zel
{

class LinkwitzRileyCrossover
{
public:
    static constexpr double minimumFrequency = 40.0;

    // Frequencies below the minimum are raised to it; the filter memories are kept.
    void setFrequency (double frequency, double sampleRate) noexcept;
    double getFrequency() const noexcept { return frequency; }

    struct Bands
    {
        double lowLeft, lowRight, highLeft, highRight;
    };

    Bands process (double left, double right) noexcept
    {
        return {run (lowPass, memories[0], left), run (lowPass, memories[1], right), run (highPass, memories[2], left),
                run (highPass, memories[3], right)};
    }

    // Memories that have decayed below any audible level are set to zero, so a long silence
    // does not leave the filters running on denormal numbers; non-finite ones are cleared.
    void flushDenormals() noexcept;

    void reset() noexcept;

    struct Section
    {
        double b0 = 0.0, b1 = 0.0; // b2 equals b0
    };
    double getA1() const noexcept { return a1; }
    double getA2() const noexcept { return a2; }
    const Section& getLowPass() const noexcept { return lowPass; }
    const Section& getHighPass() const noexcept { return highPass; }

private:
    double run (const Section& s, std::array<double, 2>& m, double x) const noexcept
    {
        const double y = s.b0 * x + m[0];
        m[0] = s.b1 * x - a1 * y + m[1];
        m[1] = s.b0 * x - a2 * y;
        return y;
    }

    double frequency = 0.0;
    double a1 = 0.0, a2 = 0.0;
    Section lowPass, highPass;
    // low-pass left, low-pass right, high-pass left, high-pass right; two memories each
    std::array<std::array<double, 2>, 4> memories{};
};

} // namespace zel
