#include "surround/SurroundEngine.h"

#include "surround/PositionMaps.h"
#include "surround/SpeakerGainMaps.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr float pi = std::numbers::pi_v<float>;
constexpr float outputTrim = 1.12202f;      // +1 dB on every delivered sample
constexpr float frontBoost = 1.2f;          // the three front loudspeakers
constexpr float ratioGuard = 1.1920929e-7f; // keeps the level ratios finite in silence
constexpr float panGuard = 2.220446e-16f;
constexpr int lanes = SpeakerGainMaps::lanes;
constexpr int grid = SpeakerGainMaps::gridSize;

// Row element e of a stored frame goes to output pointer deliveryOrder[e].
constexpr std::array<int, 8> deliveryOrder{0, 1, 2, 6, 7, 4, 5, 3};

uint32_t fftSizeFor (uint32_t frameLength)
{
    return 1u << static_cast<uint32_t> (std::ceil (std::log2 (static_cast<double> (frameLength))));
}

uint32_t processedBinsFor (float sampleRate, uint32_t fftSize)
{
    const float binWidth = sampleRate / static_cast<float> (fftSize);
    return std::min (static_cast<uint32_t> (24000.0f / binWidth), fftSize / 2) + 1;
}

inline float slew (float target, float previous, float step) noexcept
{
    const float difference = target - previous;
    if (std::abs (difference) < step)
        return target;
    return difference > 0.0f ? previous + step : previous - step;
}

// Phase as cosine and sine of atan2 (d, s), with atan2 (0, 0) = 0.
struct Direction
{
    float plus, minus; // cos + sin, cos - sin
};

inline Direction directionOf (float s, float d, float magnitude) noexcept
{
    if (!(magnitude > 0.0f))
        return {1.0f, 1.0f};
    const float inverse = 1.0f / magnitude;
    return {(s + d) * inverse, (s - d) * inverse};
}

inline float foldedDifference (float a, float b) noexcept
{
    float delta = std::abs (b - a);
    if (delta > pi)
        delta = 2.0f * pi - delta;
    return delta;
}
} // namespace

uint32_t SurroundEngine::frameLengthFor (float fs) noexcept
{
    constexpr std::array<float, 6> rates{11025.0f, 22050.0f, 44100.0f, 88200.0f, 176400.0f, 352800.0f};
    constexpr std::array<float, 6> lengths{384.0f, 768.0f, 1536.0f, 3072.0f, 6144.0f, 8192.0f};
    if (fs <= rates.front())
        return 384;
    if (fs >= rates.back())
        return 8192;

    const auto upper = static_cast<size_t> (std::upper_bound (rates.begin(), rates.end(), fs) - rates.begin());
    const float exact = lengths[upper - 1] + (fs - rates[upper - 1]) * (lengths[upper] - lengths[upper - 1]) /
                                                 (rates[upper] - rates[upper - 1]);
    const auto length = static_cast<uint32_t> (exact);
    switch (length % 4)
    {
    case 1:
        return length - 1;
    case 2:
        return length - 2;
    case 3:
        return length + 1;
    default:
        return length;
    }
}

SurroundEngine::SurroundEngine (float fs)
    : sampleRate (fs), frameLength (frameLengthFor (fs)), fftSize (fftSizeFor (frameLength)), hop (frameLength / 4),
      binCount (fftSize / 2 + 1), synthesisOffset (frameLength - 2 * hop),
      processedBinCount (processedBinsFor (fs, fftSize)), transform (std::make_unique<HartleyTransform> (fftSize)),
      analysisWindow (frameLength), synthesisWindow (2 * hop),
      frameBuffers (2 * static_cast<size_t> (hop) * numOutputs), rings (4 * static_cast<size_t> (frameLength)),
      overlap (numSpectralOutputs * static_cast<size_t> (hop)),
      spectra ((2 + numSpectralOutputs) * static_cast<size_t> (fftSize)),
      smoothedGain (static_cast<size_t> (processedBinCount) * lanes), ratioRight (processedBinCount),
      ratioLeft (processedBinCount), positionTable (tableSize * tableSize * 2),
      speakerCells (SpeakerGainMaps::get().cells()), spread (std::numbers::pi_v<float> / 2.0f), radiusShape (0.0f),
      frontWidth (1.0f), gainStep (15.0f / fs * static_cast<float> (frameLength / 4)),
      ambience (1.0f - std::tanh (0.3f * std::sqrt (15.0f)))
{
    // A slow Hann rise over three quarters of the frame, a square-root Hann fall over the last
    // quarter; analysis times synthesis is a Hann window of two hops over the last half.
    const double a = hop, i = frameLength - hop;
    const double twoPi = 2.0 * std::numbers::pi;
    for (uint32_t j = 0; j < frameLength - hop; ++j)
        analysisWindow[j] = static_cast<float> (0.5 * (1.0 - std::cos (twoPi * (j + 1) / (2.0 * i + 2.0))));
    for (uint32_t m = 0; m < hop; ++m)
        analysisWindow[frameLength - hop + m] =
            static_cast<float> (std::sqrt (0.5 * (1.0 - std::cos (twoPi * (a + m + 1) / (2.0 * a + 2.0)))));
    for (uint32_t m = 0; m < 2 * hop; ++m)
        synthesisWindow[m] = static_cast<float> (0.5 * (1.0 - std::cos (twoPi * m / (2.0 * a))) /
                                                 analysisWindow[frameLength - 2 * hop + m]);
    for (auto& w : analysisWindow)
        w = static_cast<float> (w * (0.5 / fftSize));

    for (int k = 0; k < tableSize; ++k)
        axis[static_cast<size_t> (k)] = static_cast<float> (k * (1.0 / 31.5) - 1.0);

    rebuildPositionTables();
    setCrossover (70.0f);
    reset();
}

SurroundEngine::~SurroundEngine() = default;

void SurroundEngine::setCrossover (float frequency) noexcept
{
    crossover.setFrequency (frequency, sampleRate);
}

void SurroundEngine::setLfeShare (float share) noexcept
{
    lfeShare = std::clamp (share, 0.0f, 1.0f);
    mainShare = 1.0f - lfeShare;
}

void SurroundEngine::setPositionShaping (float newSpread, float newRadiusShape, float newFrontWidth)
{
    spread = newSpread;
    radiusShape = newRadiusShape;
    frontWidth = newFrontWidth;
    rebuildPositionTables();
}

void SurroundEngine::rebuildPositionTables()
{
    spread = std::clamp (spread, 0.3f, 5.9831853f);
    radiusShape = std::clamp (radiusShape, -0.3f, 0.3f);
    frontWidth = std::clamp (frontWidth, 0.0f, 2.0f);

    const auto& maps = PositionMaps::get();
    const float spreadColumn = spread / pi * 127.5f;
    const float shapeColumn = (radiusShape + 0.3f) / 0.3f * 127.5f;
    for (int i = 0; i < tableSize; ++i)
    {
        for (int j = 0; j < tableSize; ++j)
        {
            const float a = (axis[static_cast<size_t> (i)] + 1.0f) * 127.5f;
            const float b = (axis[static_cast<size_t> (j)] + 1.0f) * 127.5f;
            const float radius = PositionMaps::lookup (maps.radius(), a, b);
            float azimuth = PositionMaps::lookupAngle (maps.azimuth(), a, b);
            if (azimuth > pi)
                azimuth -= 2.0f * pi;
            else if (azimuth < -pi)
                azimuth += 2.0f * pi;

            const float shapedAzimuth =
                PositionMaps::lookupAngle (maps.azimuthSpread(), (azimuth + pi) / pi * 127.5f, spreadColumn);
            const float shapedRadius =
                PositionMaps::lookup (maps.radiusShape(), std::sqrt (2.0f) * radius * 127.5f, shapeColumn);

            const float frontBack = std::clamp (shapedRadius * std::cos (shapedAzimuth), -1.0f, 1.0f);
            const float side = std::clamp (shapedRadius * std::sin (shapedAzimuth), -1.0f, 1.0f);
            const float leftRight =
                std::clamp (((frontWidth - 1.0f) * frontBack + frontWidth + 1.0f) * side * 0.5f, -1.0f, 1.0f);

            float* cell = positionTable.data() + (i * tableSize + j) * 2;
            cell[0] = leftRight;
            cell[1] = frontBack;
        }
    }
}

SurroundEngine::Position SurroundEngine::positionAt (float pan, float phaseDifference) const noexcept
{
    const float x = (pan + 1.0f) * 0.5f * 63.0f;
    const int ix = std::min (static_cast<int> (std::floor (x)), tableSize - 2);
    const float fx = x - static_cast<float> (ix);
    const float y = ((phaseDifference * (2.0f / pi) - 1.0f) + 1.0f) * 0.5f * 63.0f;
    const int iy = std::min (static_cast<int> (std::floor (y)), tableSize - 2);
    const float fy = y - static_cast<float> (iy);

    const float* c00 = positionTable.data() + (ix * tableSize + iy) * 2;
    const float* c10 = c00 + tableSize * 2;
    const float* c01 = c00 + 2;
    const float* c11 = c10 + 2;
    const float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy), w01 = (1.0f - fx) * fy, w11 = fx * fy;
    return {w00 * c00[0] + w10 * c10[0] + w01 * c01[0] + w11 * c11[0],
            w00 * c00[1] + w10 * c10[1] + w01 * c01[1] + w11 * c11[1]};
}

namespace
{
// Bilinear read of the seven loudspeaker maps (plus the zero pad lane) at a room position.
inline void speakerGains (const float* cells, SurroundEngine::Position position, float* gains) noexcept
{
    const float r = (position.leftRight + 1.0f) * 0.5f * 20.0f;
    const int row = std::min (static_cast<int> (std::floor (r)), grid - 2);
    const float fr = r - static_cast<float> (row);
    const float q = (position.frontBack + 1.0f) * 0.5f * 20.0f;
    const int column = std::min (static_cast<int> (std::floor (q)), grid - 2);
    const float fq = q - static_cast<float> (column);

    const float* c00 = cells + (row * grid + column) * lanes;
    const float* c10 = c00 + grid * lanes;
    const float* c01 = c00 + lanes;
    const float* c11 = c10 + lanes;
    const float w00 = (1.0f - fr) * (1.0f - fq), w10 = fr * (1.0f - fq), w01 = (1.0f - fr) * fq, w11 = fr * fq;
    for (int t = 0; t < lanes; ++t)
        gains[t] = w00 * c00[t] + w10 * c10[t] + w01 * c01[t] + w11 * c11[t];
}
} // namespace

std::array<float, SurroundEngine::numSpectralOutputs> SurroundEngine::speakerGainsAt (Position position) const noexcept
{
    std::array<float, lanes> gains{};
    speakerGains (speakerCells, position, gains.data());
    std::array<float, numSpectralOutputs> result{};
    std::copy_n (gains.begin(), numSpectralOutputs, result.begin());
    return result;
}

void SurroundEngine::reset() noexcept
{
    crossover.reset();
    std::fill (rings.begin(), rings.end(), 0.0f);
    std::fill (overlap.begin(), overlap.end(), 0.0f);
    std::fill (frameBuffers.begin(), frameBuffers.end(), 0.0f);
    for (size_t k = 0; k < processedBinCount; ++k)
    {
        float* g = smoothedGain.data() + k * lanes;
        std::fill (g, g + numSpectralOutputs, 0.5f);
        g[numSpectralOutputs] = 0.0f;
    }
    std::fill (ratioRight.begin(), ratioRight.end(), 0.5f);
    std::fill (ratioLeft.begin(), ratioLeft.end(), 0.0f);
    readPosition = readyFrames = samplesToNextFrame = ringPosition = 0;
    frameSlots = {0, 1};
}

void SurroundEngine::process (const float* left, const float* right, uint32_t count, float** outputs) noexcept
{
    // Taking at most one hop before delivering keeps at most two frames queued, whatever the
    // block length; every piece comes out in full.
    while (count > 0)
    {
        const uint32_t n = std::min (count, hop);
        takeInput (left, right, n);
        deliver (outputs, n);
        left += n;
        right += n;
        count -= n;
    }
}

void SurroundEngine::takeInput (const float* left, const float* right, uint32_t count) noexcept
{
    float* highLeft = ring (0);
    float* highRight = ring (1);
    float* lowLeft = ring (2);
    float* lowRight = ring (3);

    for (;;)
    {
        if (samplesToNextFrame == 0)
            analyseFrame();
        if (count == 0)
            break;

        // A run never crosses the end of the rings: frames start at multiples of a hop.
        const uint32_t n = std::min (samplesToNextFrame, count);
        for (uint32_t j = 0; j < n; ++j)
        {
            const auto bands = crossover.process (left[j], right[j]);
            const uint32_t at = ringPosition + j;
            highLeft[at] = static_cast<float> (bands.highLeft);
            highRight[at] = static_cast<float> (bands.highRight);
            lowLeft[at] = static_cast<float> (-bands.lowLeft);
            lowRight[at] = static_cast<float> (-bands.lowRight);
        }
        left += n;
        right += n;
        count -= n;
        ringPosition += n;
        if (ringPosition == frameLength)
            ringPosition = 0;
        samplesToNextFrame -= n;
    }
}

uint32_t SurroundEngine::deliver (float** outputs, uint32_t count) noexcept
{
    uint32_t written = 0;
    while (readyFrames > 0 && written < count)
    {
        const uint32_t n = std::min (hop - readPosition, count - written);
        const float* rows =
            frameBuffers.data() + (static_cast<size_t> (frameSlots[0]) * hop + readPosition) * numOutputs;
        for (int e = 0; e < numOutputs; ++e)
        {
            float* destination = outputs[deliveryOrder[static_cast<size_t> (e)]] + written;
            for (uint32_t i = 0; i < n; ++i)
                destination[i] = rows[i * numOutputs + static_cast<uint32_t> (e)] * outputTrim;
        }
        written += n;
        readPosition += n;
        if (readPosition == hop)
        {
            readPosition = 0;
            --readyFrames;
            if (readyFrames > 0)
                std::swap (frameSlots[0], frameSlots[1]);
        }
    }
    for (int c = 0; c < numOutputs; ++c)
        outputs[c] += written;
    return written;
}

void SurroundEngine::analyseFrame() noexcept
{
    // Frame boundaries fall on the same input samples however the input is split into blocks,
    // so flushing here keeps the output independent of the block size.
    crossover.flushDenormals();

    const uint32_t w = ringPosition;
    const uint32_t tail = frameLength - w;
    float* spectrumLeft = spectra.data();
    float* spectrumRight = spectrumLeft + fftSize;
    const float* highLeft = ring (0);
    const float* highRight = ring (1);
    for (uint32_t j = 0; j < tail; ++j)
    {
        spectrumLeft[j] = analysisWindow[j] * highLeft[w + j];
        spectrumRight[j] = analysisWindow[j] * highRight[w + j];
    }
    for (uint32_t j = tail; j < frameLength; ++j)
    {
        spectrumLeft[j] = analysisWindow[j] * highLeft[j - tail];
        spectrumRight[j] = analysisWindow[j] * highRight[j - tail];
    }
    std::fill (spectrumLeft + frameLength, spectrumLeft + fftSize, 0.0f);
    std::fill (spectrumRight + frameLength, spectrumRight + fftSize, 0.0f);
    transform->perform (spectrumLeft);
    transform->perform (spectrumRight);

    processDcBin();
    processBins();

    // Bins above 24 kHz (rates over 48 kHz) pass straight to the front pair.
    for (uint32_t k = processedBinCount; k < binCount; ++k)
    {
        const uint32_t nk = fftSize - k;
        outputSpectrum (0)[k] = spectrumLeft[k];
        outputSpectrum (0)[nk] = spectrumLeft[nk];
        outputSpectrum (1)[k] = spectrumRight[k];
        outputSpectrum (1)[nk] = spectrumRight[nk];
        for (int t = 2; t < numSpectralOutputs; ++t)
            outputSpectrum (t)[k] = outputSpectrum (t)[nk] = 0.0f;
    }

    for (int t = 0; t < numSpectralOutputs; ++t)
        transform->perform (outputSpectrum (t));

    storeFrame();
    samplesToNextFrame = hop;
}

void SurroundEngine::processDcBin() noexcept
{
    const float* spectrumLeft = spectra.data();
    const float* spectrumRight = spectrumLeft + fftSize;
    const float v = 2.0f * spectrumLeft[0], w = 2.0f * spectrumRight[0];
    const float phaseLeft = v < 0.0f ? pi : 0.0f;
    const float phaseRight = w < 0.0f ? pi : 0.0f;
    const float sum = std::abs (w) + std::abs (v);
    const float pan = sum >= ratioGuard ? std::clamp ((std::abs (w) - std::abs (v)) / sum, -1.0f, 1.0f) : 0.0f;

    std::array<float, lanes> gains{};
    speakerGains (speakerCells, positionAt (pan, foldedDifference (phaseLeft, phaseRight)), gains.data());
    const float magnitude = std::hypot (v, w);
    float* smoothed = smoothedGain.data();
    std::array<float, numSpectralOutputs> amplitude{};
    for (int t = 0; t < numSpectralOutputs; ++t)
    {
        smoothed[t] = slew (gains[static_cast<size_t> (t)], smoothed[t], gainStep);
        amplitude[static_cast<size_t> (t)] = smoothed[t] * magnitude;
    }

    const float cosLeft = v < 0.0f ? -1.0f : 1.0f;
    const float cosRight = w < 0.0f ? -1.0f : 1.0f;
    const float centreSign = v + w < 0.0f ? -1.0f : 1.0f;
    const float ambienceLeft = v - ratioRight[0] * w;
    const float ambienceRight = w - ratioLeft[0] * v;
    const float c = ambience;
    outputSpectrum (0)[0] = frontBoost * amplitude[0] * cosLeft;
    outputSpectrum (1)[0] = frontBoost * amplitude[1] * cosRight;
    outputSpectrum (2)[0] = frontBoost * amplitude[2] * centreSign;
    outputSpectrum (3)[0] = amplitude[3] * cosLeft * (1.0f - 0.2f * c) + 0.2f * c * ambienceLeft;
    outputSpectrum (4)[0] = amplitude[4] * cosRight * (1.0f - 0.2f * c) + 0.2f * c * ambienceRight;
    outputSpectrum (5)[0] = amplitude[5] * cosLeft * (1.0f - 0.8f * c) + 0.8f * c * ambienceLeft;
    outputSpectrum (6)[0] = amplitude[6] * cosRight * (1.0f - 0.8f * c) + 0.8f * c * ambienceRight;
}

void SurroundEngine::processBins() noexcept
{
    const float* hl = spectra.data();
    const float* hr = hl + fftSize;
    std::array<float*, numSpectralOutputs> out{};
    for (int t = 0; t < numSpectralOutputs; ++t)
        out[static_cast<size_t> (t)] = outputSpectrum (t);

    const float* cells = speakerCells;
    const float c = ambience;
    const float sideDirect = 1.0f - 0.2f * c, sideAmbience = 0.2f * c;
    const float backDirect = 1.0f - 0.8f * c, backAmbience = 0.8f * c;
    const float step = gainStep;

    for (uint32_t k = 1; k < processedBinCount; ++k)
    {
        const uint32_t nk = fftSize - k;
        const float lk = hl[k], ln = hl[nk], rk = hr[k], rn = hr[nk];
        const float sL = lk + ln, dL = lk - ln, sR = rk + rn, dR = rk - rn;
        const float mL = std::sqrt (sL * sL + dL * dL);
        const float mR = std::sqrt (sR * sR + dR * dR);
        const float smaller = std::min (mL, mR);

        const float rl = slew (smaller / (mL + ratioGuard), ratioLeft[k], step);
        const float rr = slew (smaller / (mR + ratioGuard), ratioRight[k], step);
        ratioLeft[k] = rl;
        ratioRight[k] = rr;

        const float sum = mL + mR;
        const float pan = sum >= panGuard ? std::clamp ((mR - mL) / sum, -1.0f, 1.0f) : 0.0f;
        const float delta = foldedDifference (std::atan2 (dL, sL), std::atan2 (dR, sR));

        alignas (32) float gains[lanes];
        speakerGains (cells, positionAt (pan, delta), gains);

        const float magnitude = std::sqrt (mL * mL + mR * mR);
        float* smoothed = smoothedGain.data() + static_cast<size_t> (k) * lanes;
        alignas (32) float amplitude[lanes];
        for (int t = 0; t < lanes; ++t)
        {
            smoothed[t] = slew (gains[t], smoothed[t], step);
            amplitude[t] = smoothed[t] * magnitude;
        }

        const float sC = sL + sR, dC = dL + dR;
        const Direction left = directionOf (sL, dL, mL);
        const Direction right = directionOf (sR, dR, mR);
        const Direction middle = directionOf (sC, dC, std::sqrt (sC * sC + dC * dC));

        const float ambienceLeftK = 2.0f * lk - rr * 2.0f * rk;
        const float ambienceLeftN = 2.0f * ln - rr * 2.0f * rn;
        const float ambienceRightK = 2.0f * rk - rl * 2.0f * lk;
        const float ambienceRightN = 2.0f * rn - rl * 2.0f * ln;

        // At k = N/2 both positions coincide and the N-k value is the one that stays.
        out[0][k] = frontBoost * amplitude[0] * left.plus;
        out[0][nk] = frontBoost * amplitude[0] * left.minus;
        out[1][k] = frontBoost * amplitude[1] * right.plus;
        out[1][nk] = frontBoost * amplitude[1] * right.minus;
        out[2][k] = frontBoost * amplitude[2] * middle.plus;
        out[2][nk] = frontBoost * amplitude[2] * middle.minus;
        out[3][k] = amplitude[3] * left.plus * sideDirect + sideAmbience * ambienceLeftK;
        out[3][nk] = amplitude[3] * left.minus * sideDirect + sideAmbience * ambienceLeftN;
        out[4][k] = amplitude[4] * right.plus * sideDirect + sideAmbience * ambienceRightK;
        out[4][nk] = amplitude[4] * right.minus * sideDirect + sideAmbience * ambienceRightN;
        out[5][k] = amplitude[5] * left.plus * backDirect + backAmbience * ambienceLeftK;
        out[5][nk] = amplitude[5] * left.minus * backDirect + backAmbience * ambienceLeftN;
        out[6][k] = amplitude[6] * right.plus * backDirect + backAmbience * ambienceRightK;
        out[6][nk] = amplitude[6] * right.minus * backDirect + backAmbience * ambienceRightN;
    }
}

void SurroundEngine::storeFrame() noexcept
{
    // With input taken a hop at a time at most two frames are ever pending.
    const uint32_t slot = readyFrames == 0 ? frameSlots[0] : frameSlots[1];
    readyFrames = std::min (readyFrames + 1, 2u);

    float* rows = frameBuffers.data() + static_cast<size_t> (slot) * hop * numOutputs;
    const uint32_t w = ringPosition;
    const float* lowLeft = ring (2);
    const float* lowRight = ring (3);
    for (int t = 0; t < numSpectralOutputs; ++t)
    {
        const float* y = outputSpectrum (t) + synthesisOffset;
        float* carry = overlap.data() + static_cast<size_t> (t) * hop;
        for (uint32_t j = 0; j < hop; ++j)
        {
            rows[j * numOutputs + static_cast<uint32_t> (t)] = y[j] * synthesisWindow[j] + carry[j];
            carry[j] = y[hop + j] * synthesisWindow[hop + j];
        }
    }
    for (uint32_t j = 0; j < hop; ++j)
    {
        uint32_t x = w + synthesisOffset + j;
        if (x >= frameLength)
            x -= frameLength;
        float* row = rows + j * numOutputs;
        row[0] += mainShare * lowLeft[x];
        row[1] += mainShare * lowRight[x];
        row[7] = (lowLeft[x] + lowRight[x]) * lfeShare;
    }
}
