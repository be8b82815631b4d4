// The voice-effects plug-in's signal path, apart from the plug-in that hosts it.
#pragma once

#include "VoiceEffectSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

namespace zeldsp
{

/** A chain of voice effects:

        pitch and formant shift -> ring modulator -> drive -> low cut / high cut -> echo -> reverb
        -> output gain

    (the filters follow the drive so a telephone voice loses the harmonics the drive adds).

    Pitch and formant shifting is Rubber Band's real-time stretcher (finer engine, short window,
    formants preserved, so a shifted voice keeps its vowels unless the formant shift moves them
    on purpose). A voice is one channel: the stretcher shifts the middle of a stereo pair and
    both channels get it; everything else works on each channel. Its output comes in bursts; a queue primed at prepare()
   turns it into a steady stream, so the whole chain lags its input by getLatencySamples() at every setting. With no
    pitch and no formant shift the stretcher rests and a plain delay of that length plays, so an
    untouched voice comes out exactly as it went in, only later. A new shift restarts the
    stretcher, which keeps the latency exact; the plain voice plays until its output is due, and
    every change between the two crossfades over 20 ms.

    Threading: prepare() allocates and must not run while process() does; setSettings() and
    process() run on the audio thread and neither allocates nor locks. */
class VoiceEffects
{
public:
    static constexpr int maxChannels = 2;

    using Settings = VoiceEffectSettings;

    static constexpr float minimumLowCutHz = VoiceEffectSettings::minimumLowCutHz;
    static constexpr float maximumHighCutHz = VoiceEffectSettings::maximumHighCutHz;
    static constexpr float maximumEchoMs = 1000.0f;

    VoiceEffects();
    ~VoiceEffects();

    VoiceEffects (const VoiceEffects&) = delete;
    VoiceEffects& operator= (const VoiceEffects&) = delete;

    /** Allocates everything for blocks of up to maximumBlockSize samples (longer blocks are
        processed in pieces) and measures how far the stretcher's output lags at the prepared
        block size, which sets the latency. */
    void prepare (double sampleRate, int maximumBlockSize, int numChannels);

    void setSettings (const Settings&) noexcept;

    /** Processes up to the prepared channel count in place. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** Clears every delay, tail and queue; the latency stays. */
    void reset() noexcept;

    int getLatencySamples() const noexcept { return latency; }

private:
    struct Biquad
    {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float process (float x, float& z1, float& z2) const noexcept
        {
            const auto y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    static constexpr size_t filterSections = 3;

    /** A steady stream of samples out of the bursts a stretcher gives. */
    struct Queue
    {
        std::vector<float> data;
        size_t read = 0, size = 0;
        void push (const float* x, size_t n) noexcept;
        size_t pop (float* x, size_t n) noexcept; // gives what it has, the rest of x untouched
        void clear() noexcept { read = size = 0; }
    };

    struct Channel
    {
        std::vector<float> dryDelay; // the plain path: latency samples of delay
        size_t dryPosition = 0;
        std::array<std::array<float, 2>, filterSections> lowCutState{}, highCutState{};
        std::vector<float> echo;
        size_t echoPosition = 0;
    };

    void processPiece (float* const* data, int numChannels, int numSamples) noexcept;
    void shiftPitch (float* const* data, int numChannels, int numSamples) noexcept;
    void feedShifted (float* const* data, int numChannels, int numSamples) noexcept;
    void mixShifted (float* const* data, int numChannels, int numSamples, float target) noexcept;
    void feedStretcher (const float* input, int numSamples) noexcept;
    std::pair<double, double> wantedScales() const noexcept; // pitch, formant
    void setStretcherScales() noexcept;
    void restartStretcher() noexcept;
    void padStretcher() noexcept;
    void updateFilters() noexcept;
    int measureStretcherLag (int blockSize);

    double sampleRate = 48000.0;
    int preparedChannels = 0;
    int maximumBlock = 0;
    int latency = 0;
    double measuredRate = 0.0; // what the last lag measurement was made for
    int measuredBlock = 0;
    int measuredLatency = 0;
    int piece = 0;         // the longest run handed to the stretcher at once
    size_t discarding = 0; // stretcher output still to drop after a restart (its start delay)

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    std::array<Channel, maxChannels> channels;
    Queue queue;                  // the stretcher's output, waiting to be played
    std::vector<float> voice;     // what the stretcher hears: the channels' middle
    std::vector<float> retrieved; // one burst of its output
    std::vector<float> shifted;   // the queue's output for one block

    Settings settings;
    float filterLowCutHz = -1.0f, filterHighCutHz = -1.0f; // what the coefficients were made for
    std::array<Biquad, filterSections> lowCut, highCut;    // 36 dB per octave each
    bool lowCutOn = false, highCutOn = false;

    double appliedPitchScale = 1.0, appliedFormantScale = 1.0;
    enum class ShiftState
    {
        idle,    // the stretcher rests, the plain path plays
        warming, // restarted; its primed silence is still coming out, the plain path plays
        running, // its output plays
        leaving  // fading back to the plain path, then idle
    };
    ShiftState shiftState = ShiftState::idle;
    int sinceRestart = 0;  // samples taken from the queue since the stretcher restarted
    float shiftMix = 0.0f; // 0 plain delay .. 1 stretcher, moved towards the target per sample
    float shiftMixStep = 0.0f;

    double ringPhase = 0.0;
    juce::Reverb reverb;
    juce::Reverb::Parameters reverbParameters;
    bool reverbRunning = false;
};

} // namespace zeldsp
