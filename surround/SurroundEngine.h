// SurroundEngine: stereo in, eight channels of a 7.1 layout out.
//
// Each input channel is split at a low crossover frequency. The high band goes through a
// short-time spectral analysis (frame length d, a quarter of it per hop) that places every bin
// in a square room from its pan (left-right balance) and the phase difference between the
// channels, then spreads the bin's magnitude over seven loudspeakers with constant panning
// maps and mixes decorrelated ambience into the sides and backs. The low band feeds the LFE
// channel and, in a smaller share, the front left and right channels. Output trails input by
// two hops (one frame of pre-roll plus the analysis frame).
//
// The per-bin rules are those of a Hartley-domain design: a bin is the pair H[k], H[N-k],
// with sum s = H[k] + H[N-k] and difference d = H[k] - H[N-k]. The engine keeps each pair as
// the equivalent complex Fourier bin X[k] (s = 2 Re X, d = -2 Im X; see RealFourierTransform),
// which gives the same outputs with faster transforms: a phase atan2 (d, s) is then -arg X,
// and a Hartley output pair A (cos phi + sin phi), A (cos phi - sin phi) is the bin A e^(-i phi).
//
// Everything is allocated in the constructor; process() and reset() allocate nothing, take no
// lock and make no system call. Only one thread may call process() (or reset()); the setters
// belong before the engine is handed to that thread.
#pragma once

#include "surround/LinkwitzRileyCrossover.h"
#include "surround/RealFourierTransform.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zel
{

class SurroundEngine
{
public:
    static constexpr int numOutputs = 8;
    static constexpr int numSpectralOutputs = 7;
    static constexpr int tableSize = 64;

    // Order of the eight output pointers given to process().
    enum Output
    {
        frontLeft = 0,
        frontRight,
        centre,
        lfe,
        backLeft,
        backRight,
        sideLeft,
        sideRight
    };

    // Sets the engine up for one sample rate, ready with its defaults: crossover 70 Hz, LFE
    // share 0.8 (0.2 to the fronts), gain slew 15 per second, spread pi/2, radius shape 0,
    // front width 1.
    explicit SurroundEngine (float sampleRate);
    ~SurroundEngine();
    SurroundEngine (const SurroundEngine&) = delete;
    SurroundEngine& operator= (const SurroundEngine&) = delete;

    // Crossover frequency in Hz, at least 40; the filter memories are kept.
    void setCrossover (float frequency) noexcept;

    // Share of the low band sent to the LFE channel (0..1); the rest goes to the fronts.
    void setLfeShare (float share) noexcept;

    // Spread (0.3..2pi-0.3; pi/2 keeps azimuths, wider moves them towards the back), radius
    // shape (-0.3..0.3; negative draws bins to the middle, positive pushes them to the border)
    // and front width (0..2); out-of-range values are clamped. Rebuilds the position tables.
    void setPositionShaping (float spread, float radiusShape, float frontWidth);

    // Consumes count samples of left and right and writes count samples to each of the eight
    // outputs (order above), advancing each pointer past what it wrote. Any count is accepted:
    // the input is taken in pieces of at most one hop.
    void process (const float* left, const float* right, uint32_t count, float** outputs) noexcept;

    // Forgets all history (filters, rings, overlap, smoothed gains, queued frames) so the next
    // block starts as on a fresh engine with the current settings.
    void reset() noexcept;

    float getSampleRate() const noexcept { return sampleRate; }
    uint32_t getFrameLength() const noexcept { return frameLength; }
    uint32_t getFftSize() const noexcept { return fftSize; }
    uint32_t getHop() const noexcept { return hop; }
    uint32_t getBinCount() const noexcept { return binCount; }
    uint32_t getProcessedBinCount() const noexcept { return processedBinCount; }
    uint32_t getLatency() const noexcept { return 2 * hop; }
    float getCrossover() const noexcept { return static_cast<float> (crossover.getFrequency()); }
    float getLfeShare() const noexcept { return lfeShare; }
    float getMainShare() const noexcept { return mainShare; }
    float getSpread() const noexcept { return spread; }
    float getRadiusShape() const noexcept { return radiusShape; }
    float getFrontWidth() const noexcept { return frontWidth; }
    float getGainStep() const noexcept { return gainStep; }
    float getAmbience() const noexcept { return ambience; }

    // Where the position tables place a bin (pan -1..1, phase difference 0..pi): left-right
    // and front-back coordinates of the square, each -1..1.
    struct Position
    {
        float leftRight, frontBack;
    };
    Position positionAt (float pan, float phaseDifference) const noexcept;

    // The seven loudspeaker gains the maps give at a position of the square.
    std::array<float, numSpectralOutputs> speakerGainsAt (Position position) const noexcept;

    static uint32_t frameLengthFor (float sampleRate) noexcept;

private:
    void takeInput (const float* left, const float* right, uint32_t count) noexcept;
    uint32_t deliver (float** outputs, uint32_t count) noexcept;
    void analyseFrame() noexcept;
    void analyseBins() noexcept;
    void placeBins() noexcept;
    void writeBins() noexcept;
    void processDcBin() noexcept;
    void storeFrame() noexcept;
    void rebuildPositionTables();

    float* ring (int index) noexcept { return rings.data() + static_cast<size_t> (index) * frameLength; }
    // Spectra hold fftSize/2 + 1 bins as separate real and imaginary rows, each padded so
    // every row starts SIMD-aligned. Input spectra: left real, left imaginary, right real,
    // right imaginary; output spectra: real and imaginary row of each spectral output.
    uint32_t binStride() const noexcept { return fftSize / 2 + 16; } // = the transform's row stride
    float* spectrumRow (int index) noexcept { return spectra.data() + static_cast<size_t> (index) * binStride(); }
    float* outputReal (int t) noexcept { return outputSpectra.data() + static_cast<size_t> (2 * t) * binStride(); }
    float* outputImaginary (int t) noexcept
    {
        return outputSpectra.data() + static_cast<size_t> (2 * t + 1) * binStride();
    }
    float* outputSignal (int t) noexcept { return outputSignals.data() + static_cast<size_t> (t) * fftSize; }
    float* binScratch (int index) noexcept { return scratch.data() + static_cast<size_t> (index) * processedBinCount; }

    const float sampleRate;
    const uint32_t frameLength, fftSize, hop, binCount, synthesisOffset, processedBinCount;

    std::unique_ptr<RealFourierTransform> transform;
    std::vector<float> analysisWindow, synthesisWindow;

    uint32_t readPosition = 0, readyFrames = 0, samplesToNextFrame = 0;
    std::array<uint32_t, 2> frameSlots{0, 1};
    std::vector<float> frameBuffers; // two slots, each eight channels of hop samples

    uint32_t ringPosition = 0;
    std::vector<float> rings;   // high left, high right, negated low left, negated low right
    std::vector<float> overlap; // seven carries of hop samples

    // Windowed frames (left, right: fftSize each, zero-padded), their spectra, the seven
    // output spectra and the seven output signals.
    RealFourierTransform::Buffer frames, spectra, outputSpectra, outputSignals;

    // Per-bin rows handed between the passes of a frame: pan, phase difference, magnitude of
    // both, of left and of right; the seven loudspeaker amplitudes; then the unit phasors of
    // left, right and centre and the left and right ambience (real and imaginary rows each);
    // then the four bilinear weights of each bin's loudspeaker-map cell.
    std::vector<float> scratch;
    std::vector<int32_t> cellOffsets; // per bin: that cell's offset in the loudspeaker maps

    std::vector<float> smoothedGain; // per bin (0 = DC) eight lanes: seven gains and a pad
    std::vector<float> ratioRight, ratioLeft;
    std::vector<float> positionTable;    // [pan row][phase column] pairs (left-right, front-back)
    const float* speakerCells = nullptr; // the constant loudspeaker maps, fetched at construction

    float spread, radiusShape, frontWidth;
    std::array<float, tableSize> axis{};

    LinkwitzRileyCrossover crossover;
    float gainStep, ambience, lfeShare = 0.8f, mainShare = 0.2f;
};

} // namespace zel
