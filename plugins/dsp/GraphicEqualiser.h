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

    A change of gains glides: the filter gains move in a straight line (in dB) from where they
    are to the solved ones over glideSeconds, with the coefficients recomputed every
    glideStepSamples samples. A new set of coefficients in one step would make a click whose
    size grows with the gain change and the signal's level at the moved bands.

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

    // Long enough that a full-range move on a loud bass tone makes no step, short enough that a
    // slider still answers at once.
    static constexpr double glideSeconds = 0.02;
    // How often the coefficients follow the glide; small enough that one step is a fraction of a dB.
    static constexpr int glideStepSamples = 8;

    /** How a new set of gains takes over. */
    enum class Transition
    {
        glide, // from the gains now sounding, over glideSeconds
        jump   // at once: for the first settings after prepare(), when there is nothing to glide from
    };

    GraphicEqualiser();

    /** Sets the sample rate, rebuilds the centre-interaction model, sets every band flat and
        clears the filter state. */
    void prepare (double sampleRate);

    /** Requested gain of each band in dB (clamped to -24..+24). Solves the filter gains the
        coefficients then move to. */
    void setBandGains (const std::array<float, numBands>& gainsDb, Transition = Transition::glide);

    /** Filters up to maxChannels channels in place. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    void reset() noexcept;

    /** Magnitude in dB of the whole cascade at a frequency once the last gains have been reached. */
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
    void advanceGlide (int numSamples) noexcept;
    void filter (float* const* channels, int numChannels, int start, int numSamples) noexcept;

    double sampleRate = 48000.0;
    std::array<bool, numBands> bandActive{};
    std::array<double, numBands> bandQ{};
    std::array<double, numBands> bandAlpha{}; // sin (w0) / 2Q, so a glide step needs one pow per band
    std::array<double, numBands> centreCos{}, centreCos2{};

    // LU factors of the centre-interaction Jacobian (row-major, partial pivoting).
    std::array<double, numBands * numBands> jacobianLu{};
    std::array<int, numBands> pivot{};

    // The solved filter gains (the glide's end), the ones sounding now, and the change per sample.
    std::array<double, numBands> filterGainsDb{};
    std::array<double, numBands> soundingGainsDb{};
    std::array<double, numBands> glideStepDb{};
    int glideLength = 960;     // samples, for the prepared rate
    int glideSamplesLeft = 0;  // until soundingGainsDb reaches filterGainsDb
    int samplesToNextStep = 0; // until the coefficients next follow the glide

    std::array<Coefficients, numBands> coefficients{};
    std::array<std::array<State, numBands>, maxChannels> states{};
};

} // namespace zeldsp
