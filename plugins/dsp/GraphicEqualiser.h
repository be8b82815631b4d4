// The 15-band graphic equaliser's signal path, free of any plug-in framework.
#pragma once

#include <array>
#include <cstddef>

namespace zeldsp
{

/** A cascade of 15 peaking biquads per channel at fixed centre frequencies.

    Neighbouring peaking filters overlap, so setting every filter to its band's gain would make
    the response at the band centres overshoot (two adjacent +12 dB bands give well above
    +12 dB between them and at each centre). The filter gains are therefore solved so that the
    response of the whole cascade at each band centre equals the requested band gain: a
    Newton iteration on the 15 centre responses with a Jacobian computed once per sample rate.

    Threading: prepare() and setBandGains() and process() are all called on the audio thread (or
    while it is stopped); nothing here allocates or locks after prepare().
*/
class GraphicEqualiser
{
public:
    static constexpr int numBands = 15;
    static constexpr int maxChannels = 2;
    static constexpr float minGainDb = -24.0f;
    static constexpr float maxGainDb = 24.0f;

    static constexpr std::array<double, numBands> centreFrequencies{40.0,   63.0,   100.0,   160.0,   250.0,
                                                                    400.0,  630.0,  1000.0,  1600.0,  2500.0,
                                                                    4000.0, 6300.0, 10000.0, 14000.0, 16000.0};

    GraphicEqualiser();

    /** Sets the sample rate, rebuilds the centre-interaction model and clears the filter state. */
    void prepare (double sampleRate);

    /** Requested gain of each band in dB (clamped to -24..+24). Recomputes the coefficients. */
    void setBandGains (const std::array<float, numBands>& gainsDb);

    /** Filters up to maxChannels channels in place. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    void reset() noexcept;

    /** Magnitude in dB of the whole cascade at a frequency, from the current coefficients. */
    double responseDb (double frequency) const noexcept;

    /** The gain each peaking filter was given to meet the requested band gains. */
    const std::array<double, numBands>& getFilterGains() const noexcept { return filterGainsDb; }

private:
    struct Coefficients
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };

    struct State
    {
        double s1 = 0, s2 = 0;
    };

    Coefficients makePeak (int band, double gainDb) const noexcept;
    static double magnitudeDb (const Coefficients&, double cosW, double cos2W) noexcept;
    double centreResponseDb (int atBand, const std::array<double, numBands>& gainsDb) const noexcept;
    void solveFilterGains (const std::array<double, numBands>& targetsDb) noexcept;
    void factoriseJacobian() noexcept;

    double sampleRate = 48000.0;
    std::array<bool, numBands> bandActive{};
    std::array<double, numBands> bandQ{};
    std::array<double, numBands> centreCos{}, centreCos2{};

    // LU factors of the centre-interaction Jacobian (row-major, partial pivoting).
    std::array<double, numBands * numBands> jacobianLu{};
    std::array<int, numBands> pivot{};

    std::array<double, numBands> filterGainsDb{};
    std::array<Coefficients, numBands> coefficients{};
    std::array<std::array<State, numBands>, maxChannels> states{};
};

} // namespace zeldsp
