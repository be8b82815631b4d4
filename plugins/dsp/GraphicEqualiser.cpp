/*
 * Shapes sound with one peaking filter per band, run in series on each channel. prepare derives
 * the per-band constants and factorises the Jacobian, setBandGains solves for the filter gains,
 * and process moves the sounding gains towards them while filtering. prepare flattens all gains,
 * so the wanted ones must be set again after it. The solved, sounding and per-sample step gains
 * are shared between these calls without any lock.
 */
#include "GraphicEqualiser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zeldsp
{

namespace
{
// Filters whose centre comes this close to Nyquist are left out: the bilinear transform can no
// longer place them where they belong.
constexpr double highestUsableFraction = 0.45;

// Safety bound on the solved filter gains; the requested gains stay within +-24 dB.
constexpr double filterGainLimitDb = 48.0;

// Gain at which the centre-interaction Jacobian is sampled, and how many Newton steps to take.
constexpr double jacobianProbeDb = 6.0;
// A fixed count with no convergence test keeps the cost of every gain change the same.
constexpr int newtonSteps = 4;
} // namespace

GraphicEqualiser::GraphicEqualiser()
{
    // Gives valid coefficients and factors even before a caller supplies its own rate.
    prepare (48000.0);
}

void GraphicEqualiser::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;

    for (int band = 0; band < numBands; ++band)
    {
        const auto f = centreFrequencies[(size_t)band];
        // At 48 kHz the limit is 21600 Hz and all bands run; at 32 kHz it is 14400 Hz, which drops
        // the 16 kHz band but keeps 14 kHz.
        bandActive[(size_t)band] = f < highestUsableFraction * sampleRate;

        const auto w = 2.0 * std::numbers::pi * f / sampleRate;
        centreCos[(size_t)band] = std::cos (w);
        centreCos2[(size_t)band] = std::cos (2.0 * w);

        // Each band is as wide as the average distance (in octaves) to its neighbours, so the
        // 14 and 16 kHz bands, which sit close together, are narrower than the rest.
        double lowerGap = 0.0, upperGap = 0.0;
        // The first and last bands have one neighbour, so their average divides by 1 rather than
        // 2.
        int gaps = 0;
        if (band > 0)
        {
            lowerGap = std::log2 (f / centreFrequencies[(size_t)band - 1]);
            ++gaps;
        }
        if (band < numBands - 1)
        {
            upperGap = std::log2 (centreFrequencies[(size_t)band + 1] / f);
            ++gaps;
        }
        const auto octaves = (lowerGap + upperGap) / gaps;
        const auto ratio = std::pow (2.0, octaves);
        // Converts a width in octaves to Q: one octave gives sqrt (2) / 1 = 1.41, while the 0.19
        // octave of the 16 kHz band gives about 7.5.
        bandQ[(size_t)band] = std::sqrt (ratio) / (ratio - 1.0);
        bandAlpha[(size_t)band] = std::sin (w) / (2.0 * bandQ[(size_t)band]);
    }

    // Has to follow the loop, since each entry needs the cosines, alpha and active flag of two
    // different bands.
    factoriseJacobian();
    filterGainsDb.fill (0.0);
    soundingGainsDb.fill (0.0);
    glideStepDb.fill (0.0);
    // 0.02 s at 48 kHz is 960 samples. The minimum of 1 protects the division in setBandGains.
    glideLength = std::max (1, (int)std::lround (glideSeconds * sampleRate));
    glideSamplesLeft = 0;
    samplesToNextStep = 0;
    for (int band = 0; band < numBands; ++band)
        coefficients[(size_t)band] = makePeak (band, 0.0);
    reset();
}

GraphicEqualiser::Coefficients GraphicEqualiser::makePeak (int band, double gainDb) const noexcept
{
    // Default coefficients pass the signal through unchanged.
    if (!bandActive[(size_t)band])
        return {};

    // Dividing by 40 makes this the square root of the linear gain, because the numerator
    // multiplies by it and the denominator divides by it. At the centre the two combine to the
    // full gain; at 0 dB it is 1, numerator and denominator match, and the filter is transparent.
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto alpha = bandAlpha[(size_t)band];
    const auto cosW0 = centreCos[(size_t)band];
    const auto a0 = 1.0 + alpha / a;

    Coefficients c;
    c.b0 = (1.0 + alpha * a) / a0;
    c.b1 = -2.0 * cosW0 / a0;
    c.b2 = (1.0 - alpha * a) / a0;
    c.a1 = -2.0 * cosW0 / a0;
    c.a2 = (1.0 - alpha / a) / a0;
    return c;
}

// Expands the squared magnitude of the numerator and denominator on the unit circle, so only cos w
// and cos 2w are needed and no complex arithmetic. The values are squared, hence 10 rather than 20
// before the logarithm, and the floors keep zero out of both the division and the logarithm.
double GraphicEqualiser::magnitudeDb (const Coefficients& c, double cosW, double cos2W) noexcept
{
    const auto numerator =
        c.b0 * c.b0 + c.b1 * c.b1 + c.b2 * c.b2 + 2.0 * (c.b0 * c.b1 + c.b1 * c.b2) * cosW + 2.0 * c.b0 * c.b2 * cos2W;
    const auto denominator = 1.0 + c.a1 * c.a1 + c.a2 * c.a2 + 2.0 * (c.a1 + c.a1 * c.a2) * cosW + 2.0 * c.a2 * cos2W;
    return 10.0 * std::log10 (std::max (numerator, 1.0e-30) / std::max (denominator, 1.0e-30));
}

// Filters in series multiply their gains, so their decibel values simply add.
double GraphicEqualiser::centreResponseDb (int atBand, const std::array<double, numBands>& gainsDb) const noexcept
{
    double sum = 0.0;
    for (int band = 0; band < numBands; ++band)
        if (bandActive[(size_t)band])
            sum += magnitudeDb (makePeak (band, gainsDb[(size_t)band]), centreCos[(size_t)atBand],
                                centreCos2[(size_t)atBand]);
    return sum;
}

// Entry (row, col) is how many dB the centre of band row moves per dB given to filter col,
// measured with a 6 dB probe. A filter reaches its full gain at its own centre, so the diagonal
// starts at about 1. Inactive bands keep identity rows and columns, which leaves the matrix
// solvable and the other bands unaffected.
void GraphicEqualiser::factoriseJacobian() noexcept
{
    constexpr int n = numBands;
    auto& m = jacobianLu;

    for (int row = 0; row < n; ++row)
        for (int col = 0; col < n; ++col)
        {
            double v = row == col ? 1.0 : 0.0;
            if (bandActive[(size_t)row] && bandActive[(size_t)col])
                v = magnitudeDb (makePeak (col, jacobianProbeDb), centreCos[(size_t)row], centreCos2[(size_t)row]) /
                    jacobianProbeDb;
            m[(size_t)(row * n + col)] = v;
        }

    for (int k = 0; k < n; ++k)
    {
        int best = k;
        for (int row = k + 1; row < n; ++row)
            if (std::abs (m[(size_t)(row * n + k)]) > std::abs (m[(size_t)(best * n + k)]))
                best = row;
        pivot[(size_t)k] = best;
        // Whole rows are swapped, including the factors already stored on the left, which is why
        // the solver can apply all the swaps before it substitutes.
        if (best != k)
            for (int col = 0; col < n; ++col)
                std::swap (m[(size_t)(k * n + col)], m[(size_t)(best * n + col)]);

        const auto diagonal = m[(size_t)(k * n + k)];
        for (int row = k + 1; row < n; ++row)
        {
            auto& factor = m[(size_t)(row * n + k)];
            // The multiplier takes the place of the entry it eliminates, so both triangles share
            // one array and the lower one has an implied diagonal of 1.
            factor /= diagonal;
            for (int col = k + 1; col < n; ++col)
                m[(size_t)(row * n + col)] -= factor * m[(size_t)(k * n + col)];
        }
    }
}

// Starts with each filter at its requested gain, then repeatedly measures the true response at the
// centres and corrects the gains by the remaining error. The Jacobian is not updated between
// steps; since the error is measured afresh each time, its approximation affects how fast the
// gains settle rather than what they aim for.
void GraphicEqualiser::solveFilterGains (const std::array<double, numBands>& targetsDb) noexcept
{
    constexpr int n = numBands;
    auto gains = targetsDb;

    for (int step = 0; step < newtonSteps; ++step)
    {
        std::array<double, numBands> error{};
        for (int band = 0; band < n; ++band)
            error[(size_t)band] =
                bandActive[(size_t)band] ? targetsDb[(size_t)band] - centreResponseDb (band, gains) : 0.0;

        // Solve J d = error with the stored LU factors.
        for (int k = 0; k < n; ++k)
            std::swap (error[(size_t)k], error[(size_t)pivot[(size_t)k]]);
        // Forward substitution needs no division because of the implied unit diagonal; the
        // backward pass below divides by the stored one.
        for (int row = 1; row < n; ++row)
            for (int col = 0; col < row; ++col)
                error[(size_t)row] -= jacobianLu[(size_t)(row * n + col)] * error[(size_t)col];
        for (int row = n - 1; row >= 0; --row)
        {
            for (int col = row + 1; col < n; ++col)
                error[(size_t)row] -= jacobianLu[(size_t)(row * n + col)] * error[(size_t)col];
            error[(size_t)row] /= jacobianLu[(size_t)(row * n + row)];
        }

        for (int band = 0; band < n; ++band)
            gains[(size_t)band] =
                std::clamp (gains[(size_t)band] + error[(size_t)band], -filterGainLimitDb, filterGainLimitDb);
    }

    // An inactive band still carries its requested gain here, as its error was held at zero, so it
    // is cleared explicitly.
    for (int band = 0; band < n; ++band)
        filterGainsDb[(size_t)band] = bandActive[(size_t)band] ? gains[(size_t)band] : 0.0;
}

void GraphicEqualiser::setBandGains (const std::array<float, numBands>& gainsDb, Transition transition)
{
    std::array<double, numBands> targets{};
    for (int band = 0; band < numBands; ++band)
        targets[(size_t)band] = std::clamp ((double)gainsDb[(size_t)band], (double)minGainDb, (double)maxGainDb);

    solveFilterGains (targets);

    if (transition == Transition::jump)
    {
        // Zeroing the remaining count also cancels a glide in progress.
        soundingGainsDb = filterGainsDb;
        glideSamplesLeft = 0;
        for (int band = 0; band < numBands; ++band)
            coefficients[(size_t)band] = makePeak (band, filterGainsDb[(size_t)band]);
        return;
    }

    // A new target while gliding starts a fresh glide from wherever the gains are now.
    for (int band = 0; band < numBands; ++band)
        glideStepDb[(size_t)band] = (filterGainsDb[(size_t)band] - soundingGainsDb[(size_t)band]) / glideLength;
    glideSamplesLeft = glideLength;
    // Forces the next process call to recompute coefficients at once instead of finishing an old
    // stretch.
    samplesToNextStep = 0;
}

void GraphicEqualiser::advanceGlide (int numSamples) noexcept
{
    // The glide need not be a multiple of the step: at 44.1 kHz it lasts 882 samples, so the last
    // advance covers 2 rather than 8.
    const auto n = std::min (numSamples, glideSamplesLeft);
    glideSamplesLeft -= n;

    for (int band = 0; band < numBands; ++band)
    {
        if (!bandActive[(size_t)band])
            continue;
        auto& gain = soundingGainsDb[(size_t)band];
        // Landing on the stored target instead of adding the last step removes accumulated
        // rounding.
        gain = glideSamplesLeft == 0 ? filterGainsDb[(size_t)band] : gain + glideStepDb[(size_t)band] * n;
        coefficients[(size_t)band] = makePeak (band, gain);
    }
}

// Splits the buffer where coefficients change, and carries the unfinished stretch over to the next
// call so the glide does not depend on buffer size. A 20-sample buffer right after a gain change
// is filtered as 8, 8 and 4, leaving 4 samples before the next step.
void GraphicEqualiser::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    numChannels = std::min (numChannels, maxChannels);

    for (int start = 0; start < numSamples;)
    {
        if (glideSamplesLeft == 0)
        {
            // With no glide left the coefficients are final, so the rest goes through in one pass.
            filter (channels, numChannels, start, numSamples - start);
            return;
        }

        // Each stretch plays the gains the glide reaches at its end, so the last one plays the
        // target exactly.
        if (samplesToNextStep == 0)
        {
            advanceGlide (glideStepSamples);
            samplesToNextStep = glideStepSamples;
        }

        const auto n = std::min (numSamples - start, samplesToNextStep);
        filter (channels, numChannels, start, n);
        samplesToNextStep -= n;
        start += n;
    }
}

void GraphicEqualiser::filter (float* const* channels, int numChannels, int start, int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* data = channels[ch] + start;
        // Each band reads what the previous one wrote into the same buffer, which forms the
        // cascade.
        for (int band = 0; band < numBands; ++band)
        {
            if (!bandActive[(size_t)band])
                continue;

            const auto& c = coefficients[(size_t)band];
            auto s1 = states[(size_t)ch][(size_t)band].s1;
            auto s2 = states[(size_t)ch][(size_t)band].s2;

            for (int i = 0; i < numSamples; ++i)
            {
                const double x = data[i];
                const double y = c.b0 * x + s1;
                // s1 takes in the old s2, so it must be updated before s2 is overwritten.
                s1 = c.b1 * x - c.a1 * y + s2;
                s2 = c.b2 * x - c.a2 * y;
                data[i] = (float)y;
            }

            // Keep denormals out of the recursion once the input has gone silent.
            if (std::abs (s1) < 1.0e-25)
                s1 = 0.0;
            if (std::abs (s2) < 1.0e-25)
                s2 = 0.0;
            states[(size_t)ch][(size_t)band] = {s1, s2};
        }
    }
}

// Clears only the filter memory; gains, coefficients and a running glide carry on.
void GraphicEqualiser::reset() noexcept
{
    for (auto& channel : states)
        channel.fill ({});
}

double GraphicEqualiser::responseDb (double frequency) const noexcept
{
    const auto w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const auto cosW = std::cos (w), cos2W = std::cos (2.0 * w);
    double sum = 0.0;
    for (int band = 0; band < numBands; ++band)
        if (bandActive[(size_t)band])
            sum += magnitudeDb (makePeak (band, filterGainsDb[(size_t)band]), cosW, cos2W);
    return sum;
}

} // namespace zeldsp
