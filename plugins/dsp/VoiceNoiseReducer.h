// The voice noise reducer's signal path, free of any plug-in framework.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct SpeexPreprocessState_;

namespace zeldsp
{

/** Noise suppression for speech, one independent suppressor per channel.

    Suppression itself is speexdsp's preprocessor (spectral noise estimation and a per-bin
    gain), run on 10 ms frames. On top of it, frames that the preprocessor's own voice
    detection calls noise-only are attenuated further, by an amount that follows the strength.
    Audio is buffered into whole frames and the preprocessor returns the frame before the one it
    is given, so the output lags the input by exactly getLatencySamples(), two frames, whether
    suppression is on or off and whatever the mix.

    The preprocessor runs on every frame, also while suppression is off, so it always knows the
    noise of the moment: switched on, it neither replays old audio nor starts from a stale
    estimate. Switching suppression, the mix and the output gain glide across one frame, and
    the suppression depth moves by at most maxSuppressionStepDb a frame, so no control steps.

    Threading: prepare() allocates and must not run while process() does; process() and
    setSettings() run on the audio thread and neither allocates nor locks.
*/
class VoiceNoiseReducer
{
public:
    static constexpr int maxChannels = 2;
    // The depth moves this far per 10 ms frame at most: the whole range in about 70 ms.
    static constexpr int maxSuppressionStepDb = 6;

    struct Settings
    {
        bool reductionOn = true;
        float outputGainDb = 0.0f; // -12..+12
        float mix = 1.0f;          // 0 dry .. 1 processed
        bool lowCut = false;       // 80 Hz high-pass ahead of the suppressor
        bool autoGain = false;
        float autoGainLevel = 0.5f; // 0..1
        float threshold = 0.5f;     // 0..1, speech probability below which a frame counts as noise
        float strength = 0.5f;      // 0..1, depth of the suppression
    };

    VoiceNoiseReducer();
    ~VoiceNoiseReducer();

    VoiceNoiseReducer (const VoiceNoiseReducer&) = delete;
    VoiceNoiseReducer& operator= (const VoiceNoiseReducer&) = delete;

    void prepare (double sampleRate, int numChannels);

    /** Takes effect at the next frame. */
    void setSettings (const Settings&) noexcept;

    /** Processes up to the prepared channel count in place. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    void reset() noexcept;

    int getLatencySamples() const noexcept { return 2 * frameSize; }
    int getFrameSize() const noexcept { return frameSize; }

    /** The suppression depth in dB (negative) that a strength gives. */
    static int suppressionDbForStrength (float strength) noexcept;

private:
    // A control's value at the start and at the end of the frame being finished; the samples in
    // between move in a straight line.
    struct Glide
    {
        float from = 0.0f, to = 0.0f;
        float at (std::size_t i, std::size_t n) const noexcept
        {
            return from + (to - from) * (float)(i + 1) / (float)n;
        }
    };

    struct Channel
    {
        SpeexPreprocessState_* speex = nullptr;
        std::vector<float> input, output;   // the frame being gathered, the frame being played out
        std::vector<float> previousInput;   // dry reference, aligned with the suppressor's output
        std::vector<int16_t> frame;         // the preprocessor works on 16-bit frames, in place
        std::vector<int16_t> previousFrame; // what the path outputs while suppression is off
        bool speaking = true;
        double lowCutX1 = 0, lowCutX2 = 0, lowCutY1 = 0, lowCutY2 = 0;
        float gateGain = 1.0f;
    };

    void processFrame (Channel&, const Glide& reduction, const Glide& mix, const Glide& gain) noexcept;
    void moveControls() noexcept;
    void applySettingsToSpeex (Channel&) noexcept;
    void releaseStates() noexcept;

    double sampleRate = 48000.0;
    int frameSize = 0;
    int fill = 0; // samples gathered in the current frame, the same for every channel
    int preparedChannels = 0;
    std::array<Channel, maxChannels> channels;

    Settings settings;
    bool speexSettingsDirty = true;

    // What the frame being finished applies; `controlsPrimed` is false until the first frame
    // after a reset, which takes the settings as they are.
    Glide reductionGlide, mixGlide, gainGlide;
    int appliedSuppressionDb = 0;
    bool controlsPrimed = false;

    // Low-cut biquad (80 Hz, Butterworth) coefficients for the prepared rate.
    double lcB0 = 1, lcB1 = 0, lcB2 = 0, lcA1 = 0, lcA2 = 0;
};

} // namespace zeldsp
