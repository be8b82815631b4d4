// The voice-effects plug-in's signal path, apart from the plug-in that hosts it.
#pragma once

#include "VoiceEffectSettings.h"
#include "VoiceShifter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zeldsp
{

/** A chain of voice effects:

        pitch and formant shift -> ring modulator -> drive -> low cut / high cut -> echo -> reverb
        -> output gain

    (the filters follow the drive so a telephone voice loses the harmonics the drive adds).

    Latency follows what the voice needs. Without a pitch or formant shift there is no shifter
    and no delay: the plain voice comes out sample for sample as it went in, at latency 0. A
    shift needs a VoiceShifter (Rubber Band on a worker thread), whose fixed latency is the least
    its engine needs at the prepared rate and block size; the whole chain then runs that late,
    the plain voice through the shifter's delay line, so turning the shift off and on again
    crossfades over 20 ms in time.

    Whether there is a shifter is settled at prepare() from the settings then: an instance that
    never shifts allocates no stretcher and starts no thread. When a shift is asked for later
    (automation, an editor), the audio thread cannot allocate one, so it asks a process-wide
    builder thread, which makes the shifter and hands it over; the plain voice keeps playing at
    latency 0 until the shifter's first output is due and then crossfades into it, and the
    builder reports the new latency (onLatencyChange) for the host's usual latency-change
    notification. The latency then stays until the next prepare(), which drops the shifter again
    when no shift is set any more: latency changes only at prepare() or once, upwards, on the
    first shift, and getLatencySamples() always tells what the output does. A shifter keeps its
    engine until the next prepare(): a formant shift that its quick engine cannot make comes out
    the nearer way it can (see ShiftEngine).

    Every gain (mixes, drive, output), the echo time (a crossfade between the old and the new
    read position, never a jump), the filter corners and bypass glide to a new value, so no control
    clicks. Bypassed, the plain voice comes out at the same latency.

    Threading: prepare(), release() and the destructor allocate and must not run while process()
    does; setSettings() and process() run on the audio thread and neither allocates nor locks. */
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
        processed in pieces), starts from silence at these settings and bypass, and makes a
        shifter when they shift. */
    void prepare (double sampleRate, int maximumBlockSize, int numChannels, const Settings&, bool bypassed = false);

    /** Stops and frees the shifter; process() passes nothing until the next prepare(). */
    void release();

    void setSettings (const Settings&, bool bypassed = false) noexcept;

    /** Silences every tail (echo, reverb, filters, what the shifter still holds) without
        allocating, so a host may call it on the audio thread; the latency stays. */
    void reset() noexcept;

    /** Processes up to the prepared channel count in place. An offline host (faster than real
        time) may let it wait for the shifter's worker. */
    void process (float* const* channels, int numChannels, int numSamples, bool offline = false) noexcept;

    int getLatencySamples() const noexcept { return latency.load(); }

    /** The latency prepare() would give at these settings (measuring the shifter's lag on the
        first call for a rate and engine). */
    static int latencyFor (const Settings&, double sampleRate, int maximumBlockSize);
    /** The same without measuring anything (a guess until the lag at that rate is known). */
    static int estimatedLatencyFor (const Settings&, double sampleRate, int maximumBlockSize);

    /** Called on the builder thread when a shift asked for after prepare() changed the latency. */
    std::function<void()> onLatencyChange;

    /** Samples of shifted voice the worker did not deliver in time, since prepare(). */
    long getLateSamples() const noexcept;

private:
    friend class ShifterBuilder;

    /** One section of a state-variable filter with trapezoidal integrators: its corner can
        move while it runs without the transients a biquad's new coefficients cause. */
    struct Section
    {
        float a1 = 1, a2 = 0, a3 = 0, k = 2; // from the corner and the Q
        float process (float x, float& ic1, float& ic2, bool highPass) const noexcept
        {
            const auto v3 = x - ic2;
            const auto v1 = a1 * ic1 + a2 * v3;
            const auto v2 = ic2 + a2 * ic1 + a3 * v3;
            ic1 = 2 * v1 - ic1;
            ic2 = 2 * v2 - ic2;
            return highPass ? x - k * v1 - v2 : v2;
        }
    };

    static constexpr size_t filterSections = 3;
    using Filter = std::array<Section, filterSections>;
    using FilterState = std::array<std::array<float, 2>, filterSections>;

    struct Channel
    {
        FilterState lowCutState{}, highCutState{};
        std::vector<float> echo;
        size_t echoPosition = 0;
        std::vector<float> plain;  // the plain voice at the chain's latency, for bypass
        std::vector<float> reverb; // the reverb's wet output
    };

    /** A value that glides linearly to each new target over its ramp. */
    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    void buildShifterForLaterShift();
    void processPiece (float* const* data, int numChannels, int numSamples, bool offline) noexcept;
    void shiftVoice (float* const* data, int numChannels, int numSamples, bool offline) noexcept;
    void filter (float* const* data, int numChannels, int numSamples, Filter&, bool highPass) noexcept;
    void design (Filter&, float cornerHz) const noexcept;
    void echo (float* const* data, int numChannels, int numSamples) noexcept;
    void reverbate (float* const* data, int numChannels, int numSamples) noexcept;
    void setTargets (bool snap) noexcept;

    double sampleRate = 48000.0;
    int preparedChannels = 0;
    int maximumBlock = 0;

    mutable std::mutex shifterLock; // guards shifter against prepare(), release() and the builder thread
    std::unique_ptr<VoiceShifter> shifter;
    std::atomic<VoiceShifter*> offeredShifter{nullptr}; // what the audio thread is to use
    std::atomic<int> latency{0};
    std::atomic<bool> shifterWanted{false};                    // the audio thread asks the builder for a shifter
    std::atomic<float> wantedPitch{0.0f}, wantedFormant{0.0f}; // for this shift

    // The audio thread's.
    VoiceShifter* activeShifter = nullptr;
    bool shifterAsked = false;
    int adoptionWait = 0;     // samples until a shifter taken over mid-stream has output due
    Smoothed adoption;        // 0 the voice at latency 0 .. 1 the shifter's output
    Smoothed shiftMix;        // 0 plain .. 1 shifted
    std::vector<float> voice; // what the shifter hears: the channels' middle
    std::vector<float> shifted;
    std::vector<float> delayed;
    std::array<Channel, maxChannels> channels;

    Settings settings;
    bool bypass = false;
    Smoothed bypassMix, ringMix, driveMix, driveGain, echoMix, echoFeedback, reverbMix, outputGain;
    Smoothed lowCutHz, highCutHz;
    std::vector<float> ramp; // one smoothed value per sample of a piece
    Filter lowCut, highCut;  // 36 dB per octave each
    bool lowCutOn = false, highCutOn = false;
    size_t echoFrom = 1, echoTo = 1; // read distances of the echo line, crossfading from one to the other
    float echoFade = 1.0f;           // 0 at from .. 1 at to
    double ringPhase = 0.0;
    juce::Reverb reverb;
    float reverbSize = -1.0f; // what the reverb was set to
    bool reverbRunning = false;
};

} // namespace zeldsp
