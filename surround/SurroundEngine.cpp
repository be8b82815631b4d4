/*
 * Turns stereo blocks into eight loudspeaker channels. process() cuts a block into pieces of at
 * most a hop; takeInput() splits them into high and low bands kept in rings and starts
 * analyseFrame() whenever a hop is complete. There each processed bin gets a pan and a phase
 * difference, from these a room position, from that seven slewed gains, and the bins are
 * transformed back. storeFrame() overlap-adds the result, mixes in the low band and queues a hop,
 * which deliver() copies out. Rings, overlap, smoothed gains and level ratios carry over between
 * frames until reset().
 */
#include "surround/SurroundEngine.h"

#include "surround/PositionMaps.h"
#include "surround/SpeakerGainMaps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace zel
{

namespace
{
constexpr float pi = std::numbers::pi_v<float>;
constexpr float outputTrim = 1.12202f;      // +1 dB on every delivered sample
constexpr float frontBoost = 1.2f;          // the three front loudspeakers
constexpr float ratioGuard = 1.1920929e-7f; // keeps the level ratios finite in silence
constexpr float panGuard = 2.220446e-16f;
constexpr float smallestNormal = 1.17549435e-38f;
constexpr int lanes = SpeakerGainMaps::lanes;
constexpr int grid = SpeakerGainMaps::gridSize;

// Channel e of a stored frame (front left, front right, centre, side left, side right, back
// left, back right, LFE) goes to output pointer deliveryOrder[e].
constexpr std::array<int, 8> deliveryOrder{0, 1, 2, 6, 7, 4, 5, 3};

// Rounds up to a power of two: a frame of 1536 gives log2 = 10.58, hence 2^11 = 2048, and 8192
// stays 8192.
uint32_t fftSizeFor (uint32_t frameLength)
{
    return 1u << static_cast<uint32_t> (std::ceil (std::log2 (static_cast<double> (frameLength))));
}

// Counts the bins from 0 up to 24 kHz, capped at the Nyquist bin. At 44.1 kHz with 2048 points the
// cap applies and gives 1025; at 88.2 kHz with 4096 points 24000 / 21.53 gives 1114, hence 1115 of
// 2049.
uint32_t processedBinsFor (float sampleRate, uint32_t fftSize)
{
    const float binWidth = sampleRate / static_cast<float> (fftSize);
    return std::min (static_cast<uint32_t> (24000.0f / binWidth), fftSize / 2) + 1;
}

// Moves previous towards target by at most step and lands on target once it is nearer than that:
// from 0.5 towards 1 with a step of 0.13 it gives 0.63. An equal target comes back unchanged as
// long as step is positive.
inline float slew (float target, float previous, float step) noexcept
{
    const float difference = target - previous;
    const float moved = difference > 0.0f ? previous + step : previous - step;
    return std::abs (difference) < step ? target : moved;
}

inline float foldedDifference (float a, float b) noexcept
{
    float delta = std::abs (b - a);
    if (delta > pi)
        delta = 2.0f * pi - delta;
    return delta;
}
} // namespace

// Interpolates the frame length between the listed rates and rounds it to a multiple of 4, so that
// a hop is exactly a quarter frame. For 48000 Hz, 1536 + 3900 * 1536 / 44100 = 1671.8, cut to
// 1671; its remainder 3 rounds it up to 1672, a hop of 418.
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

// Sizes the buffers up front from the frame length, so that processing works in storage that
// already exists. The scratch holds rows of processedBinCount floats: five of analysis results,
// one amplitude row per spectral output, ten of phasors and ambience, four of bilinear weights.
// gainStep lets a gain move by 15 per second whatever the rate: at 44.1 kHz a hop of 384 allows
// 0.13, so a full swing takes about 67 ms.
SurroundEngine::SurroundEngine (float fs)
    : sampleRate (fs), frameLength (frameLengthFor (fs)), fftSize (fftSizeFor (frameLength)), hop (frameLength / 4),
      binCount (fftSize / 2 + 1), synthesisOffset (frameLength - 2 * hop),
      processedBinCount (processedBinsFor (fs, fftSize)), transform (std::make_unique<RealFourierTransform> (fftSize)),
      analysisWindow (frameLength), synthesisWindow (2 * hop),
      frameBuffers (2 * static_cast<size_t> (hop) * numOutputs), rings (4 * static_cast<size_t> (frameLength)),
      overlap (numSpectralOutputs * static_cast<size_t> (hop)), frames (2 * static_cast<size_t> (fftSize)),
      spectra (4 * static_cast<size_t> (binStride())),
      outputSpectra (2 * numSpectralOutputs * static_cast<size_t> (binStride())),
      outputSignals (numSpectralOutputs * static_cast<size_t> (fftSize)),
      scratch ((5 + numSpectralOutputs + 10 + 4) * static_cast<size_t> (processedBinCount)),
      cellOffsets (processedBinCount), smoothedGain (static_cast<size_t> (processedBinCount) * lanes),
      ratioRight (processedBinCount), ratioLeft (processedBinCount), positionTable (tableSize * tableSize * 2),
      speakerCells (SpeakerGainMaps::get().cells()), spread (std::numbers::pi_v<float> / 2.0f), radiusShape (0.0f),
      frontWidth (1.0f), gainStep (15.0f / fs * static_cast<float> (frameLength / 4)),
      ambience (1.0f - std::tanh (0.3f * std::sqrt (15.0f)))
{
    // A slow Hann rise over three quarters of the frame, a square-root Hann fall over the last
    // quarter; analysis times synthesis is a Hann window of two hops over the last half.
    const double a = hop, i = frameLength - hop;
    // The + 1 offsets keep the analysis window above zero at both ends, which the division for the
    // synthesis window needs.
    const double twoPi = 2.0 * std::numbers::pi;
    for (uint32_t j = 0; j < frameLength - hop; ++j)
        analysisWindow[j] = static_cast<float> (0.5 * (1.0 - std::cos (twoPi * (j + 1) / (2.0 * i + 2.0))));
    for (uint32_t m = 0; m < hop; ++m)
        analysisWindow[frameLength - hop + m] =
            static_cast<float> (std::sqrt (0.5 * (1.0 - std::cos (twoPi * (a + m + 1) / (2.0 * a + 2.0)))));
    // Dividing the analysis window out leaves a plain Hann window of two hops for the product. Two
    // such windows a hop apart add up to 1, so overlap-adding frames restores a constant level.
    for (uint32_t m = 0; m < 2 * hop; ++m)
        synthesisWindow[m] = static_cast<float> (0.5 * (1.0 - std::cos (twoPi * m / (2.0 * a))) /
                                                 analysisWindow[frameLength - 2 * hop + m]);
    // Scaling comes after the synthesis window has been derived, or the division would cancel it.
    // 1 / fftSize makes up for the unnormalised transform pair, 0.5 for the processed bins, which
    // are carried at twice their modulus.
    for (auto& w : analysisWindow)
        w = static_cast<float> (w * (0.5 / fftSize));

    // Entry k stands at k / 31.5 - 1, the inverse of the 63-step scale in lookUpPosition(): entry
    // 63 is 1.
    for (int k = 0; k < tableSize; ++k)
        axis[static_cast<size_t> (k)] = static_cast<float> (k * (1.0 / 31.5) - 1.0);

    // The table build reads axis, so it must follow the loop above.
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
    // mainShare is the complement, so what the LFE does not take goes to the front pair: a share
    // of 0.25 leaves 0.75 there.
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

// Precomputes the room position for each pan and phase-difference step, so that the frame loop
// needs one interpolation instead of trigonometry per bin. Each entry goes from the radius and
// azimuth maps through the azimuth and radius shaping maps and back to Cartesian coordinates,
// stored as left-right then front-back.
void SurroundEngine::rebuildPositionTables()
{
    // Clamping here covers both the constructor and setPositionShaping(), and keeps the two
    // columns below inside 0..255. The initial spread of pi/2 gives column 63.75.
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
            // lookupAngle() may answer outside -pi..pi; bringing the angle back keeps the row for
            // the next map in 0..255.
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
            // Scales the width by frontWidth at the front edge and by 1 at the back edge, linearly
            // between: with frontWidth 2, side 0.4 becomes 0.8 at frontBack 1, 0.6 at 0 and 0.4 at
            // -1.
            const float leftRight =
                std::clamp (((frontWidth - 1.0f) * frontBack + frontWidth + 1.0f) * side * 0.5f, -1.0f, 1.0f);

            float* cell = positionTable.data() + (i * tableSize + j) * 2;
            cell[0] = leftRight;
            cell[1] = frontBack;
        }
    }
}

namespace
{
// Bilinear read of the position tables at (pan, phase difference). The coordinates are never
// negative, so truncation is the floor (and stays cheap without SSE4.1); the cell is clamped
// all the same, so a non-finite input sample cannot lead outside the table.
inline SurroundEngine::Position lookUpPosition (const float* table, float pan, float phaseDifference) noexcept
{
    constexpr int size = SurroundEngine::tableSize;
    const float x = (pan + 1.0f) * 0.5f * 63.0f;
    // At pan 1, x is 63: the clamp picks cell 62 with fx = 1, which reads the last entry exactly.
    const int ix = std::clamp (static_cast<int> (x), 0, size - 2);
    const float fx = x - static_cast<float> (ix);
    const float y = ((phaseDifference * (2.0f / pi) - 1.0f) + 1.0f) * 0.5f * 63.0f;
    const int iy = std::clamp (static_cast<int> (y), 0, size - 2);
    const float fy = y - static_cast<float> (iy);

    const float* c00 = table + (ix * size + iy) * 2;
    const float* c10 = c00 + size * 2;
    const float* c01 = c00 + 2;
    const float* c11 = c10 + 2;
    const float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy), w01 = (1.0f - fx) * fy, w11 = fx * fy;
    return {w00 * c00[0] + w10 * c10[0] + w01 * c01[0] + w11 * c11[0],
            w00 * c00[1] + w10 * c10[1] + w01 * c01[1] + w11 * c11[1]};
}
} // namespace

SurroundEngine::Position SurroundEngine::positionAt (float pan, float phaseDifference) const noexcept
{
    return lookUpPosition (positionTable.data(), pan, phaseDifference);
}

namespace
{
// Bilinear read of the seven loudspeaker maps (plus the zero pad lane) at a room position.
inline void speakerGains (const float* cells, SurroundEngine::Position position, float* gains) noexcept
{
    const float r = (position.leftRight + 1.0f) * 0.5f * 20.0f;
    const int row = std::clamp (static_cast<int> (r), 0, grid - 2);
    const float fr = r - static_cast<float> (row);
    const float q = (position.frontBack + 1.0f) * 0.5f * 20.0f;
    const int column = std::clamp (static_cast<int> (q), 0, grid - 2);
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
    // Starts the seven gains of each bin midway and leaves the pad lane at 0, the value it keeps,
    // since its map lane is 0 as well.
    for (size_t k = 0; k < processedBinCount; ++k)
    {
        float* g = smoothedGain.data() + k * lanes;
        std::fill (g, g + numSpectralOutputs, 0.5f);
        g[numSpectralOutputs] = 0.0f;
    }
    std::fill (ratioRight.begin(), ratioRight.end(), 0.5f);
    std::fill (ratioLeft.begin(), ratioLeft.end(), 0.0f);
    // With samplesToNextFrame at 0 the next takeInput() analyses a silent frame at once. That puts
    // one hop in the queue before the first delivery, so deliver() can hand out as much as was
    // taken in.
    readPosition = readyFrames = samplesToNextFrame = ringPosition = 0;
    frameSlots = {0, 1};
}

void SurroundEngine::process (const float* left, const float* right, uint32_t count, float** outputs) noexcept
{
    // Taking at most one hop before delivering keeps at most two frames queued, whatever the
    // block length; every piece comes out in full.
    while (count > 0)
    {
        // After each pass the undelivered rest of the queued frame is as long as the input still
        // needed for the next one, so neither runs short.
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
        // Checked before count, so a frame completed by the block's last sample is analysed in
        // this call and is ready for the deliver() that follows.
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
            // The low band is inverted because the two bands of a second-order Linkwitz-Riley
            // crossover are half a turn apart; with the same sign they would cancel at the
            // crossover frequency.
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
        const float* channels = frameBuffers.data() + static_cast<size_t> (frameSlots[0]) * hop * numOutputs;
        for (int e = 0; e < numOutputs; ++e)
        {
            const float* source = channels + static_cast<size_t> (e) * hop + readPosition;
            float* destination = outputs[deliveryOrder[static_cast<size_t> (e)]] + written;
            for (uint32_t i = 0; i < n; ++i)
                destination[i] = source[i] * outputTrim;
        }
        written += n;
        readPosition += n;
        if (readPosition == hop)
        {
            readPosition = 0;
            --readyFrames;
            // The swap makes the waiting frame the front one. With no frame waiting the slots stay
            // as they are, and storeFrame() fills the first of them next.
            if (readyFrames > 0)
                std::swap (frameSlots[0], frameSlots[1]);
        }
    }
    // Advances the caller's own pointers, so successive pieces of one process() call follow each
    // other; when process() returns they stand count samples further on.
    for (int c = 0; c < numOutputs; ++c)
        outputs[c] += written;
    return written;
}

void SurroundEngine::analyseFrame() noexcept
{
    // Frame boundaries fall on the same input samples however the input is split into blocks,
    // so flushing here keeps the output independent of the block size.
    crossover.flushDenormals();

    // ringPosition is the next place to be written and so holds the oldest sample; the two loops
    // read from there to the ring's end and then from its start. With a frame of 1536 and w = 768,
    // j = 0 reads index 768 and j = 768 reads index 0.
    const uint32_t w = ringPosition;
    const uint32_t tail = frameLength - w;
    float* frameLeft = frames.data();
    float* frameRight = frameLeft + fftSize;
    const float* highLeft = ring (0);
    const float* highRight = ring (1);
    for (uint32_t j = 0; j < tail; ++j)
    {
        frameLeft[j] = analysisWindow[j] * highLeft[w + j];
        frameRight[j] = analysisWindow[j] * highRight[w + j];
    }
    for (uint32_t j = tail; j < frameLength; ++j)
    {
        frameLeft[j] = analysisWindow[j] * highLeft[j - tail];
        frameRight[j] = analysisWindow[j] * highRight[j - tail];
    }
    // Samples frameLength..fftSize-1 stay zero (padding): nothing else writes there.
    transform->forward (frameLeft, spectrumRow (0));
    // Rows 0 and 1 hold the real and imaginary parts of the left channel, rows 2 and 3 those of
    // the right.
    transform->forward (frameRight, spectrumRow (2));

    // Bin 0 has its own path, since the bin loops start at 1. The three steps after it must keep
    // their order: analyseBins() fills the scratch rows placeBins() reads, and writeBins() needs
    // the amplitudes from placeBins().
    processDcBin();
    analyseBins();
    placeBins();
    writeBins();

    // Bins above 24 kHz (rates over 48 kHz) pass straight to the front pair.
    for (uint32_t k = processedBinCount; k < binCount; ++k)
    {
        outputReal (0)[k] = spectrumRow (0)[k];
        outputImaginary (0)[k] = spectrumRow (1)[k];
        outputReal (1)[k] = spectrumRow (2)[k];
        outputImaginary (1)[k] = spectrumRow (3)[k];
        for (int t = 2; t < numSpectralOutputs; ++t)
            outputReal (t)[k] = outputImaginary (t)[k] = 0.0f;
    }

    for (int t = 0; t < numSpectralOutputs; ++t)
        transform->inverse (outputReal (t), outputSignal (t));

    storeFrame();
    samplesToNextFrame = hop;
}

// Bin 0 is real, so its phase is 0 or pi and a sign replaces the unit phasor. Otherwise it takes
// the same steps as the other processed bins: pan, position, slewed gains, then a mix of direct
// and ambient sound. The mixing shares repeat those in writeBins(), so a change belongs in both
// places.
void SurroundEngine::processDcBin() noexcept
{
    const float v = 2.0f * spectrumRow (0)[0];
    const float w = 2.0f * spectrumRow (2)[0];
    const float phaseLeft = v < 0.0f ? pi : 0.0f;
    const float phaseRight = w < 0.0f ? pi : 0.0f;
    const float sum = std::abs (w) + std::abs (v);
    // With v = 3 and w = 4 the pan is 1/7 and the magnitude below is 5. A sum under ratioGuard
    // counts as centred, which avoids dividing by zero.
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
    // The bin loops leave index 0 of the ratios alone, so these are the values from reset(), 0.5
    // for the right and 0 for the left.
    const float ambienceLeft = v - ratioRight[0] * w;
    const float ambienceRight = w - ratioLeft[0] * v;
    const float c = ambience;
    const std::array<float, numSpectralOutputs> values{
        frontBoost * amplitude[0] * cosLeft,
        frontBoost * amplitude[1] * cosRight,
        frontBoost * amplitude[2] * centreSign,
        amplitude[3] * cosLeft * (1.0f - 0.2f * c) + 0.2f * c * ambienceLeft,
        amplitude[4] * cosRight * (1.0f - 0.2f * c) + 0.2f * c * ambienceRight,
        amplitude[5] * cosLeft * (1.0f - 0.8f * c) + 0.8f * c * ambienceLeft,
        amplitude[6] * cosRight * (1.0f - 0.8f * c) + 0.8f * c * ambienceRight,
    };
    for (int t = 0; t < numSpectralOutputs; ++t)
    {
        outputReal (t)[0] = values[static_cast<size_t> (t)];
        outputImaginary (t)[0] = 0.0f;
    }
}

namespace
{
// atan2 (y, x) for y >= 0, in 0..pi, within 1e-5 rad; branch-free so the bin loop vectorises.
inline float angleOf (float x, float y) noexcept
{
    // Works on the ratio of the smaller to the larger coordinate, which stays in 0..1, then
    // unfolds the result: x = -1, y = 2 gives atan 0.5 = 0.464, then pi/2 - 0.464 = 1.107, then pi
    // - 1.107 = 2.034. Two zeros give 0.
    const float ax = std::abs (x);
    const float larger = std::max (ax, y), smaller = std::min (ax, y);
    const float a = larger > 0.0f ? smaller / larger : 0.0f;
    const float s = a * a;
    float r = a * (0.99997726f +
                   s * (-0.33262347f + s * (0.19354346f + s * (-0.11643287f + s * (0.05265332f + s * -0.01172120f)))));
    r = y > ax ? pi / 2.0f - r : r;
    return x < 0.0f ? pi - r : r;
}

// Level ratios, pan, phase difference and magnitudes of bins 1..count-1. The bin loops are free
// functions with restrict parameters so the compiler vectorises them.
void analyseBinRange (const float* __restrict leftReal, const float* __restrict leftImaginary,
                      const float* __restrict rightReal, const float* __restrict rightImaginary,
                      float* __restrict ratiosLeft, float* __restrict ratiosRight, float* __restrict pans,
                      float* __restrict deltas, float* __restrict magnitudes, float* __restrict leftMagnitudes,
                      float* __restrict rightMagnitudes, float step, uint32_t count) noexcept
{
    for (uint32_t k = 1; k < count; ++k)
    {
        const float aL = leftReal[k], bL = leftImaginary[k], aR = rightReal[k], bR = rightImaginary[k];
        // |(s, d)| of a Hartley pair is twice the bin's modulus.
        const float mL = 2.0f * std::sqrt (aL * aL + bL * bL);
        const float mR = 2.0f * std::sqrt (aR * aR + bR * bR);
        // The target is about 1 on the weaker side and weaker over stronger on the other:
        // magnitudes of 2 and 1 aim at 0.5 for the left and 1 for the right. Silence aims at 0.
        // Both ratios carry over between frames and move by at most step in each.
        const float smaller = std::min (mL, mR);
        ratiosLeft[k] = slew (smaller / (mL + ratioGuard), ratiosLeft[k], step);
        ratiosRight[k] = slew (smaller / (mR + ratioGuard), ratiosRight[k], step);

        const float sum = mL + mR;
        // Runs from -1, all left, to 1, all right; mL = 1 and mR = 3 give 0.5.
        pans[k] = sum >= panGuard ? std::clamp ((mR - mL) / sum, -1.0f, 1.0f) : 0.0f;
        // The folded difference of the two phases is the angle between the two bins.
        deltas[k] = angleOf (aL * aR + bL * bR, std::abs (aL * bR - bL * aR));
        magnitudes[k] = std::sqrt (mL * mL + mR * mR);
        leftMagnitudes[k] = mL;
        rightMagnitudes[k] = mR;
    }
}

// One output: its loudspeaker amplitude on a unit phasor, plus a share of an ambience bin.
void writeOutputRange (const float* __restrict amplitudes, float amplitudeScale, const float* __restrict phaseReal,
                       const float* __restrict phaseImaginary, float ambienceShare,
                       const float* __restrict ambienceReal, const float* __restrict ambienceImaginary,
                       float* __restrict real, float* __restrict imaginary, uint32_t count) noexcept
{
    for (uint32_t k = 1; k < count; ++k)
    {
        const float g = amplitudes[k] * amplitudeScale;
        real[k] = g * phaseReal[k] + ambienceShare * ambienceReal[k];
        imaginary[k] = g * phaseImaginary[k] + ambienceShare * ambienceImaginary[k];
    }
}

// Unit phasors of left, right and left + right (a silent one has phase 0) and the two
// ambience bins (each side less the share it has in common with the other, twice the bin as
// the Hartley sums are). Computed unconditionally and selected, so the loop has no branches.
void phasorRange (const float* __restrict leftReal, const float* __restrict leftImaginary,
                  const float* __restrict rightReal, const float* __restrict rightImaginary,
                  const float* __restrict leftMagnitudes, const float* __restrict rightMagnitudes,
                  const float* __restrict ratiosLeft, const float* __restrict ratiosRight, float* __restrict uLa,
                  float* __restrict uLb, float* __restrict uRa, float* __restrict uRb, float* __restrict uCa,
                  float* __restrict uCb, float* __restrict ambLa, float* __restrict ambLb, float* __restrict ambRa,
                  float* __restrict ambRb, uint32_t count) noexcept
{
    for (uint32_t k = 1; k < count; ++k)
    {
        const float aL = leftReal[k], bL = leftImaginary[k], aR = rightReal[k], bR = rightImaginary[k];
        const float mL = leftMagnitudes[k], mR = rightMagnitudes[k];
        // The magnitudes are twice the modulus, so 2 / mL gives a phasor of length 1. The max()
        // keeps the quotient finite for a silent bin, where it is computed but not used.
        const float inverseL = 2.0f / std::max (mL, smallestNormal);
        uLa[k] = mL > 0.0f ? aL * inverseL : 1.0f;
        uLb[k] = mL > 0.0f ? bL * inverseL : 0.0f;
        const float inverseR = 2.0f / std::max (mR, smallestNormal);
        uRa[k] = mR > 0.0f ? aR * inverseR : 1.0f;
        uRb[k] = mR > 0.0f ? bR * inverseR : 0.0f;
        const float cA = aL + aR, cB = bL + bR;
        const float mC = std::sqrt (cA * cA + cB * cB);
        const float inverseC = 1.0f / std::max (mC, smallestNormal);
        uCa[k] = mC > 0.0f ? cA * inverseC : 1.0f;
        uCb[k] = mC > 0.0f ? cB * inverseC : 0.0f;

        const float rl = ratiosLeft[k], rr = ratiosRight[k];
        // Take an in-phase bin with mL = 2 and mR = 1 and settled ratios rl = 0.5, rr = 1: the
        // right side cancels, 1 - 0.5 * 2 = 0, and the left keeps 2 - 1 = 1.
        ambLa[k] = 2.0f * aL - rr * 2.0f * aR;
        ambLb[k] = 2.0f * bL - rr * 2.0f * bR;
        ambRa[k] = 2.0f * aR - rl * 2.0f * aL;
        ambRb[k] = 2.0f * bR - rl * 2.0f * bL;
    }
}

// Four floats as a compiler vector type: operators work lane by lane, and ?: on a comparison
// selects per lane.
typedef float Lanes4 __attribute__ ((vector_size (16)));

inline Lanes4 loadLanes (const float* p) noexcept
{
    Lanes4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline void storeLanes (float* p, Lanes4 v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

// The same rule as slew(), which processDcBin() uses for bin 0; a change to one belongs in the
// other.
inline Lanes4 slewLanes (Lanes4 target, Lanes4 previous, float step) noexcept
{
    const Lanes4 difference = target - previous;
    const Lanes4 moved = difference > 0.0f ? previous + step : previous - step;
    const Lanes4 magnitude = difference < 0.0f ? -difference : difference;
    return magnitude < step ? target : moved;
}
} // namespace

// Scratch rows 0 to 4 receive pan, phase difference, combined magnitude, left magnitude and right
// magnitude. The ratios live in members instead, because the slewing needs the previous frame's
// values.
void SurroundEngine::analyseBins() noexcept
{
    analyseBinRange (spectrumRow (0), spectrumRow (1), spectrumRow (2), spectrumRow (3), ratioLeft.data(),
                     ratioRight.data(), binScratch (0), binScratch (1), binScratch (2), binScratch (3), binScratch (4),
                     gainStep, processedBinCount);
}

namespace
{
typedef int32_t Ints4 __attribute__ ((vector_size (16)));

// Where four bins fall: the position-table lookup, then the loudspeaker-map cell and its four
// bilinear weights, with the arithmetic of lookUpPosition and speakerGains four lanes wide.
void locateFour (const float* table, const float* pans, const float* deltas, int32_t* cellOffsets,
                 float* const* weights) noexcept
{
    constexpr int size = SurroundEngine::tableSize;
    const Lanes4 x = (loadLanes (pans) + 1.0f) * 0.5f * 63.0f;
    Ints4 ix = __builtin_convertvector(x, Ints4);
    ix = ix > size - 2 ? size - 2 : (ix < 0 ? 0 : ix);
    const Lanes4 fx = x - __builtin_convertvector(ix, Lanes4);
    const Lanes4 y = ((loadLanes (deltas) * (2.0f / pi) - 1.0f) + 1.0f) * 0.5f * 63.0f;
    Ints4 iy = __builtin_convertvector(y, Ints4);
    iy = iy > size - 2 ? size - 2 : (iy < 0 ? 0 : iy);
    const Lanes4 fy = y - __builtin_convertvector(iy, Lanes4);
    // Offset in floats, two per entry, so c00[2] and c00[3] below belong to the next column.
    const Ints4 at = (ix * size + iy) * 2;

    Lanes4 lr00, lr10, lr01, lr11, fb00, fb10, fb01, fb11;
    for (int lane = 0; lane < 4; ++lane)
    {
        const float* c00 = table + at[lane];
        const float* c10 = c00 + size * 2;
        lr00[lane] = c00[0], fb00[lane] = c00[1], lr01[lane] = c00[2], fb01[lane] = c00[3];
        lr10[lane] = c10[0], fb10[lane] = c10[1], lr11[lane] = c10[2], fb11[lane] = c10[3];
    }
    const Lanes4 w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy), w01 = (1.0f - fx) * fy, w11 = fx * fy;
    const Lanes4 leftRight = w00 * lr00 + w10 * lr10 + w01 * lr01 + w11 * lr11;
    const Lanes4 frontBack = w00 * fb00 + w10 * fb10 + w01 * fb01 + w11 * fb11;

    const Lanes4 r = (leftRight + 1.0f) * 0.5f * 20.0f;
    Ints4 row = __builtin_convertvector(r, Ints4);
    row = row > grid - 2 ? grid - 2 : (row < 0 ? 0 : row);
    const Lanes4 fr = r - __builtin_convertvector(row, Lanes4);
    const Lanes4 q = (frontBack + 1.0f) * 0.5f * 20.0f;
    Ints4 column = __builtin_convertvector(q, Ints4);
    column = column > grid - 2 ? grid - 2 : (column < 0 ? 0 : column);
    const Lanes4 fq = q - __builtin_convertvector(column, Lanes4);

    const Ints4 offsets = (row * grid + column) * lanes;
    std::memcpy (cellOffsets, &offsets, sizeof (offsets));
    storeLanes (weights[0], (1.0f - fr) * (1.0f - fq));
    storeLanes (weights[1], fr * (1.0f - fq));
    storeLanes (weights[2], (1.0f - fr) * fq);
    storeLanes (weights[3], fr * fq);
}
} // namespace

void SurroundEngine::placeBins() noexcept
{
    // Room position and loudspeaker-map cell of every bin, four bins at a time (the tables are
    // read lane by lane); then per bin the seven loudspeaker gains (two 4-lane halves, the
    // eighth lane is the maps' zero pad), slewed, times the bin's magnitude.
    const float* pans = binScratch (0);
    const float* deltas = binScratch (1);
    const float* magnitudes = binScratch (2);
    const size_t stride = processedBinCount;
    float* amplitudes = binScratch (5);
    // 5 + 7 + 10 = 22, so the weights lie behind the rows of analysis results, amplitudes and
    // phasors. A change in the number of rows before them must move them too.
    const std::array<float*, 4> weights{binScratch (22), binScratch (23), binScratch (24), binScratch (25)};
    int32_t* offsets = cellOffsets.data();
    const float* table = positionTable.data();
    const float* cells = speakerCells;
    const float step = gainStep;

    uint32_t k = 1;
    // Groups of four start at bin 1. With 1115 processed bins, 278 groups cover 1 to 1112 and the
    // scalar loop takes the last two; with 1025 no bin is left over.
    for (; k + 4 <= processedBinCount; k += 4)
    {
        const std::array<float*, 4> at{weights[0] + k, weights[1] + k, weights[2] + k, weights[3] + k};
        locateFour (table, pans + k, deltas + k, offsets + k, at.data());
    }
    // Must match locateFour() step by step, or the last bins would land elsewhere than the rest.
    for (; k < processedBinCount; ++k)
    {
        const auto position = lookUpPosition (table, pans[k], deltas[k]);
        const float r = (position.leftRight + 1.0f) * 0.5f * 20.0f;
        const int row = std::clamp (static_cast<int> (r), 0, grid - 2);
        const float fr = r - static_cast<float> (row);
        const float q = (position.frontBack + 1.0f) * 0.5f * 20.0f;
        const int column = std::clamp (static_cast<int> (q), 0, grid - 2);
        const float fq = q - static_cast<float> (column);
        offsets[k] = (row * grid + column) * lanes;
        weights[0][k] = (1.0f - fr) * (1.0f - fq);
        weights[1][k] = fr * (1.0f - fq);
        weights[2][k] = (1.0f - fr) * fq;
        weights[3][k] = fr * fq;
    }

    for (k = 1; k < processedBinCount; ++k)
    {
        const float* c00 = cells + offsets[k];
        const float* c10 = c00 + grid * lanes;
        const float* c01 = c00 + lanes;
        const float* c11 = c10 + lanes;
        const float w00 = weights[0][k], w10 = weights[1][k], w01 = weights[2][k], w11 = weights[3][k];

        float* smoothed = smoothedGain.data() + static_cast<size_t> (k) * lanes;
        alignas (16) float amplitude[lanes];
        for (int half = 0; half < lanes; half += 4)
        {
            const Lanes4 gains = w00 * loadLanes (c00 + half) + w10 * loadLanes (c10 + half) +
                                 w01 * loadLanes (c01 + half) + w11 * loadLanes (c11 + half);
            // Only the gain is slewed; the magnitude multiplies afterwards, so the level follows
            // the signal at once while the placement glides.
            const Lanes4 slewed = slewLanes (gains, loadLanes (smoothed + half), step);
            storeLanes (smoothed + half, slewed);
            storeLanes (amplitude + half, slewed * magnitudes[k]);
        }
        // Turns the per-bin layout into one contiguous row per output, which writeOutputRange()
        // walks.
        for (int t = 0; t < numSpectralOutputs; ++t)
            amplitudes[static_cast<size_t> (t) * stride + k] = amplitude[t];
    }
}

void SurroundEngine::writeBins() noexcept
{
    const size_t stride = processedBinCount;
    float* phasors = binScratch (5 + numSpectralOutputs);
    phasorRange (spectrumRow (0), spectrumRow (1), spectrumRow (2), spectrumRow (3), binScratch (3), binScratch (4),
                 ratioLeft.data(), ratioRight.data(), phasors, phasors + stride, phasors + 2 * stride,
                 phasors + 3 * stride, phasors + 4 * stride, phasors + 5 * stride, phasors + 6 * stride,
                 phasors + 7 * stride, phasors + 8 * stride, phasors + 9 * stride, processedBinCount);

    // Phasor and ambience rows: left, right, centre phasors, then left and right ambience.
    const float* uL = phasors;
    const float* uR = phasors + 2 * stride;
    const float* uC = phasors + 4 * stride;
    const float* ambL = phasors + 6 * stride;
    const float* ambR = phasors + 8 * stride;
    const float c = ambience;
    // ambience is 1 - tanh (1.162) = 0.178, so the sides get 0.964 direct and 0.036 ambience, the
    // backs 0.857 and 0.143.
    const float sideDirect = 1.0f - 0.2f * c, sideAmbience = 0.2f * c;
    const float backDirect = 1.0f - 0.8f * c, backAmbience = 0.8f * c;
    struct Route
    {
        const float* phasor;
        float scale;
        const float* ambience;
        float share;
    };
    // Each route names a phasor's real row; the imaginary row lies one stride behind it. The front
    // three have a share of 0 but still need a readable ambience row, since writeOutputRange()
    // reads it regardless.
    const std::array<Route, numSpectralOutputs> routes{{
        {uL, frontBoost, ambL, 0.0f},
        {uR, frontBoost, ambR, 0.0f},
        {uC, frontBoost, ambL, 0.0f},
        {uL, sideDirect, ambL, sideAmbience},
        {uR, sideDirect, ambR, sideAmbience},
        {uL, backDirect, ambL, backAmbience},
        {uR, backDirect, ambR, backAmbience},
    }};
    for (int t = 0; t < numSpectralOutputs; ++t)
    {
        const auto& route = routes[static_cast<size_t> (t)];
        writeOutputRange (binScratch (5 + t), route.scale, route.phasor, route.phasor + stride, route.share,
                          route.ambience, route.ambience + stride, outputReal (t), outputImaginary (t),
                          processedBinCount);
    }
}

namespace
{
// Windowed first half of a frame's output plus the carry, and the new carry from its second half.
void overlapAddRange (const float* __restrict signal, const float* __restrict window, float* __restrict carry,
                      float* __restrict channel, uint32_t hop) noexcept
{
    // signal and window span two hops. The first is finished by adding the carry that the previous
    // frame left; the second waits as the new carry. The old carry must be read before it is
    // replaced.
    for (uint32_t j = 0; j < hop; ++j)
    {
        channel[j] = signal[j] * window[j] + carry[j];
        carry[j] = signal[hop + j] * window[hop + j];
    }
}

// The low band of the same samples: a share to the front pair, the rest to the LFE.
void lowBandRange (const float* __restrict lowLeft, const float* __restrict lowRight, float mainShare, float lfeShare,
                   float* __restrict frontLeft, float* __restrict frontRight, float* __restrict lfe,
                   uint32_t count) noexcept
{
    for (uint32_t i = 0; i < count; ++i)
    {
        // The fronts are added to and the LFE is assigned, so the overlap-add must already have
        // written the front channels.
        frontLeft[i] += mainShare * lowLeft[i];
        frontRight[i] += mainShare * lowRight[i];
        lfe[i] = (lowLeft[i] + lowRight[i]) * lfeShare;
    }
}
} // namespace

// Completes one hop of all channels and queues it. A frame analysed after T input samples finishes
// the samples from T - 2 hop to T - hop and is delivered from T on, so the output runs two hops
// behind the input: 768 samples at 44.1 kHz.
void SurroundEngine::storeFrame() noexcept
{
    // With input taken a hop at a time at most two frames are ever pending.
    const uint32_t slot = readyFrames == 0 ? frameSlots[0] : frameSlots[1];
    // An empty queue reuses the front slot; otherwise the frame waits in the second.
    readyFrames = std::min (readyFrames + 1, 2u);

    float* channels = frameBuffers.data() + static_cast<size_t> (slot) * hop * numOutputs;
    for (int t = 0; t < numSpectralOutputs; ++t)
        overlapAddRange (outputSignal (t) + synthesisOffset, synthesisWindow.data(),
                         overlap.data() + static_cast<size_t> (t) * hop, channels + static_cast<size_t> (t) * hop, hop);

    // The rings still hold the low band of this frame. Starting synthesisOffset past the oldest
    // sample picks the very samples that the spectral hop stands for, so both bands line up: with
    // 1536 samples and ringPosition 1152, 1152 + 768 - 1536 = 384.
    uint32_t x = ringPosition + synthesisOffset;
    if (x >= frameLength)
        x -= frameLength;
    for (uint32_t j = 0; j < hop;)
    {
        const uint32_t run = std::min (hop - j, frameLength - x);
        lowBandRange (ring (2) + x, ring (3) + x, mainShare, lfeShare, channels + j, channels + hop + j,
                      channels + 7 * static_cast<size_t> (hop) + j, run);
        j += run;
        x = 0;
    }
}

} // namespace zel
