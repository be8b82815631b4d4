#include "VoiceEffects.h"

#include <semaphore.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace zeldsp
{

namespace
{
constexpr double gainRampSeconds = 0.02;
constexpr double crossfadeSeconds = 0.02;
constexpr double cornerRampSeconds = 0.05;
// Filter coefficients follow a gliding corner every this many samples.
constexpr int cornerUpdateSamples = 32;
// A reverb tail this quiet (-120 dB) has rung out.
constexpr float restingReverbLevel = 1.0e-6f;

bool shifts (const VoiceEffectSettings& s) noexcept
{
    return s.pitchSemitones != 0.0f || s.formantSemitones != 0.0f;
}

float decibelsToGain (float db)
{
    return std::pow (10.0f, db / 20.0f);
}

// Q of each of the three sections of a sixth-order Butterworth filter: 36 dB per octave, steep
// enough for a telephone's band.
constexpr std::array<double, 3> butterworthQ{0.51763809, 0.70710678, 1.9318517};

/** The next numSamples values of a smoothed value, one per sample. */
template <typename Value> const float* fill (Value& value, float* ramp, int numSamples) noexcept
{
    if (value.isSmoothing())
        for (int i = 0; i < numSamples; ++i)
            ramp[i] = value.getNextValue();
    else
        std::fill_n (ramp, numSamples, value.getTargetValue());
    return ramp;
}

/** True while a smoothed value is, or is gliding to, something other than `rest`. */
template <typename Value> bool active (const Value& value, float rest) noexcept
{
    return value.isSmoothing() || value.getTargetValue() != rest;
}
} // namespace

//==============================================================================
/** The one thread of the process that makes shifters asked for on the audio thread. The audio
    thread only sets its instance's flag and posts the semaphore, neither of which blocks. */
class ShifterBuilder
{
public:
    static ShifterBuilder& instance()
    {
        static ShifterBuilder builder;
        return builder;
    }

    void add (VoiceEffects* effects)
    {
        const std::lock_guard guard (lock);
        if (std::find (waiting.begin(), waiting.end(), effects) == waiting.end())
            waiting.push_back (effects);
    }

    /** Once this returns, the builder no longer touches `effects`. */
    void remove (VoiceEffects* effects)
    {
        const std::lock_guard guard (lock);
        waiting.erase (std::remove (waiting.begin(), waiting.end(), effects), waiting.end());
    }

    void wake() noexcept { sem_post (&ready); }

    /** Has the stretcher's lag at this rate measured ahead, so the first shift chosen (an effect
        switch on the message thread) does not wait for it. */
    void measureAhead (double sampleRate) noexcept
    {
        aheadRate.store (std::lround (sampleRate));
        sem_post (&ready);
    }

private:
    ShifterBuilder()
    {
        // The lags outlive this thread: made first, they are destroyed after it ends.
        VoiceShifter::keepLagsFor (0.0);
        sem_init (&ready, 0, 0);
        thread = std::thread ([this] { run(); });
    }

    ~ShifterBuilder()
    {
        stopping.store (true);
        sem_post (&ready);
        thread.join();
        sem_destroy (&ready);
    }

    void run()
    {
        while (sem_wait (&ready) == 0 && !stopping.load())
        {
            // Outside the lock: prepare() must never wait for a measurement it did not ask for.
            if (const auto rate = aheadRate.exchange (0); rate > 0)
                VoiceShifter::keepLagsFor ((double)rate);

            const std::lock_guard guard (lock); // held while building, so remove() waits for it
            for (auto* effects : waiting)
                effects->buildShifterForLaterShift();
        }
    }

    std::mutex lock; // guards waiting
    std::vector<VoiceEffects*> waiting;
    sem_t ready{};
    std::atomic<bool> stopping{false};
    std::atomic<long> aheadRate{0};
    std::thread thread;
};

//==============================================================================
VoiceEffects::VoiceEffects() = default;

VoiceEffects::~VoiceEffects()
{
    release();
}

void VoiceEffects::prepare (double newSampleRate, int maximumBlockSize, int numChannels, const Settings& newSettings,
                            bool bypassed)
{
    ShifterBuilder::instance().remove (this);
    std::unique_lock guard (shifterLock);

    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    maximumBlock = std::max (maximumBlockSize, 1);
    preparedChannels = std::clamp (numChannels, 1, maxChannels);

    offeredShifter.store (nullptr);
    activeShifter = nullptr;
    shifter.reset();
    shifterWanted.store (false);
    shifterAsked = false;
    if (shifts (newSettings))
    {
        shifter = std::make_unique<VoiceShifter> (sampleRate, maximumBlock, preparedChannels,
                                                  engineFor (newSettings.pitchSemitones, newSettings.formantSemitones));
        activeShifter = shifter.get();
        offeredShifter.store (activeShifter);
    }
    latency.store (shifter != nullptr ? shifter->getLatencySamples() : 0);

    voice.assign ((size_t)maximumBlock, 0.0f);
    shifted.assign ((size_t)maximumBlock, 0.0f);
    delayed.assign ((size_t)maximumBlock, 0.0f);
    ramp.assign ((size_t)maximumBlock, 0.0f);
    const auto echoLength = (size_t)std::ceil (maximumEchoMs / 1000.0 * sampleRate) + 2;
    for (auto& channel : channels)
    {
        channel.lowCutState = {};
        channel.highCutState = {};
        channel.echo.assign (echoLength, 0.0f);
        channel.echoPosition = 0;
        channel.plain.assign ((size_t)maximumBlock, 0.0f);
        channel.reverb.assign ((size_t)maximumBlock, 0.0f);
    }

    for (auto* value : {&bypassMix, &ringMix, &driveMix, &driveGain, &echoMix, &echoFeedback, &reverbMix, &outputGain})
        value->reset (sampleRate, gainRampSeconds);
    adoption.reset (sampleRate, crossfadeSeconds);
    shiftMix.reset (sampleRate, crossfadeSeconds);
    lowCutHz.reset (sampleRate, cornerRampSeconds);
    highCutHz.reset (sampleRate, cornerRampSeconds);
    adoption.setCurrentAndTargetValue (1.0f);
    adoptionWait = 0;

    settings = newSettings;
    bypass = bypassed;
    setTargets (true);
    echoFrom = echoTo =
        (size_t)std::clamp (std::lround (std::clamp (settings.echoTimeMs, 1.0f, maximumEchoMs) * 0.001 * sampleRate),
                            1L, (long)echoLength - 1);
    echoFade = 1.0f;
    lowCutOn = highCutOn = false;
    ringPhase = 0.0;
    reverb.setSampleRate (sampleRate);
    reverb.reset();
    reverbSize = -1.0f;
    reverbRunning = false;

    // Asked for later, a shifter comes from the builder (which takes the lock itself).
    const auto later = shifter == nullptr;
    guard.unlock();
    if (later)
    {
        ShifterBuilder::instance().add (this);
        ShifterBuilder::instance().measureAhead (sampleRate);
    }
}

int VoiceEffects::latencyFor (const Settings& s, double sampleRate, int maximumBlockSize)
{
    return shifts (s) ? VoiceShifter::latencyFor (sampleRate > 0.0 ? sampleRate : 48000.0, maximumBlockSize,
                                                  engineFor (s.pitchSemitones, s.formantSemitones))
                      : 0;
}

int VoiceEffects::estimatedLatencyFor (const Settings& s, double sampleRate, int maximumBlockSize)
{
    return shifts (s) ? VoiceShifter::estimatedLatencyFor (sampleRate > 0.0 ? sampleRate : 48000.0, maximumBlockSize,
                                                           engineFor (s.pitchSemitones, s.formantSemitones))
                      : 0;
}

void VoiceEffects::release()
{
    ShifterBuilder::instance().remove (this);
    const std::lock_guard guard (shifterLock);
    offeredShifter.store (nullptr);
    activeShifter = nullptr;
    shifter.reset();
    latency.store (0);
    preparedChannels = 0;
}

long VoiceEffects::getLateSamples() const noexcept
{
    const std::lock_guard guard (shifterLock);
    return shifter != nullptr ? shifter->getLateSamples() : 0;
}

void VoiceEffects::buildShifterForLaterShift()
{
    {
        const std::lock_guard guard (shifterLock);
        if (!shifterWanted.exchange (false) || shifter != nullptr || preparedChannels == 0)
            return;
        shifter = std::make_unique<VoiceShifter> (
            sampleRate, maximumBlock, preparedChannels,
            engineFor (wantedPitch.load (std::memory_order_relaxed), wantedFormant.load (std::memory_order_relaxed)));
        latency.store (shifter->getLatencySamples());
        offeredShifter.store (shifter.get(), std::memory_order_release);
    }
    if (onLatencyChange)
        onLatencyChange();
}

void VoiceEffects::reset() noexcept
{
    if (activeShifter != nullptr)
        activeShifter->silence();
    adoption.setCurrentAndTargetValue (adoption.getTargetValue());
    adoptionWait = 0;
    for (auto& channel : channels)
    {
        channel.lowCutState = {};
        channel.highCutState = {};
        std::fill (channel.echo.begin(), channel.echo.end(), 0.0f);
    }
    setTargets (true);
    echoFrom = echoTo;
    echoFade = 1.0f;
    lowCutOn = highCutOn = false;
    ringPhase = 0.0;
    reverb.reset();
    reverbRunning = false;
}

//==============================================================================
void VoiceEffects::setSettings (const Settings& newSettings, bool bypassed) noexcept
{
    if (newSettings == settings && bypassed == bypass)
        return;
    settings = newSettings;
    bypass = bypassed;
    setTargets (false);
}

void VoiceEffects::setTargets (bool snap) noexcept
{
    const auto& s = settings;
    const auto set = [snap] (Smoothed& value, float target)
    {
        if (snap)
            value.setCurrentAndTargetValue (target);
        else
            value.setTargetValue (target);
    };
    set (bypassMix, bypass ? 1.0f : 0.0f);
    set (ringMix, std::clamp (s.robotMix, 0.0f, 1.0f));
    set (driveMix, std::clamp (s.saturationMix, 0.0f, 1.0f));
    set (driveGain, decibelsToGain (std::clamp (s.driveDb, 0.0f, 48.0f)));
    set (echoMix, std::clamp (s.echoMix, 0.0f, 1.0f));
    set (echoFeedback, std::clamp (s.echoFeedback, 0.0f, 0.95f));
    set (reverbMix, std::clamp (s.reverbMix, 0.0f, 1.0f));
    set (outputGain, decibelsToGain (std::clamp (s.outputGainDb, -60.0f, 24.0f)));
    set (shiftMix, shifts (s) ? 1.0f : 0.0f);
    set (lowCutHz, std::clamp (s.lowCutHz, minimumLowCutHz, maximumHighCutHz));
    set (highCutHz, std::clamp (s.highCutHz, minimumLowCutHz, maximumHighCutHz));
}

//==============================================================================
void VoiceEffects::shiftVoice (float* const* data, int numChannels, int numSamples, bool offline) noexcept
{
    if (activeShifter == nullptr)
    {
        if (auto* offered = offeredShifter.load (std::memory_order_acquire))
        {
            // Taken over mid-stream: the voice plays at latency 0 until the shifter's output is
            // due, then crossfades into it.
            activeShifter = offered;
            adoption.setCurrentAndTargetValue (0.0f);
            adoptionWait = activeShifter->getLatencySamples();
        }
        else if (shifts (settings) && !shifterAsked)
        {
            shifterAsked = true;
            wantedPitch.store (settings.pitchSemitones, std::memory_order_relaxed);
            wantedFormant.store (settings.formantSemitones, std::memory_order_relaxed);
            shifterWanted.store (true);
            ShifterBuilder::instance().wake();
        }
    }

    if (activeShifter == nullptr)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy_n (data[ch], numSamples, channels[(size_t)ch].plain.data());
        return;
    }

    // A voice is one channel: the shifter shifts the middle of a stereo pair and both channels
    // get the shifted voice, at half the cost of shifting each. A microphone copied into both
    // channels comes out exactly as if each were shifted.
    if (shifts (settings))
        activeShifter->setShift (settings.pitchSemitones, settings.formantSemitones);
    const float* middle = data[0];
    if (numChannels > 1)
    {
        for (int i = 0; i < numSamples; ++i)
            voice[(size_t)i] = 0.5f * (data[0][i] + data[1][i]);
        middle = voice.data();
    }
    activeShifter->process (middle, shifted.data(), numSamples, offline);

    const auto* mix = fill (shiftMix, ramp.data(), numSamples);
    const auto adopting = adoption.getCurrentValue() < 1.0f;
    auto* adopted = voice.data(); // the middle is handed over by now
    if (adopting)
    {
        const auto waiting = std::min (adoptionWait, numSamples);
        std::fill_n (adopted, waiting, 0.0f);
        adoptionWait -= waiting;
        if (adoptionWait == 0)
            adoption.setTargetValue (1.0f);
        fill (adoption, adopted + waiting, numSamples - waiting);
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* x = data[ch];
        auto* plain = channels[(size_t)ch].plain.data();
        activeShifter->delayPlain (ch, x, delayed.data(), numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto dry = delayed[(size_t)i];
            const auto out = mix[i] == 0.0f ? dry : dry + mix[i] * (shifted[(size_t)i] - dry);
            if (adopting)
            {
                plain[i] = x[i] + adopted[i] * (dry - x[i]);
                x[i] += adopted[i] * (out - x[i]);
            }
            else
            {
                plain[i] = dry;
                x[i] = out;
            }
        }
    }
}

void VoiceEffects::filter (float* const* data, int numChannels, int numSamples, Filter& sections,
                           bool highPass) noexcept
{
    auto& corner = highPass ? lowCutHz : highCutHz;
    auto& on = highPass ? lowCutOn : highCutOn;
    const auto rest = highPass ? minimumLowCutHz : maximumHighCutHz; // the corner that means off
    if (!on)
    {
        if (!active (corner, rest))
            return;
        // From its resting corner, where it is all but transparent.
        on = true;
        design (sections, corner.getCurrentValue());
        for (int ch = 0; ch < maxChannels; ++ch)
        {
            // A high-pass at its resting corner passes the voice from a cleared state at once; a
            // low-pass must start as if it had been passing it, or it would begin at 0 with a step.
            auto& state = highPass ? channels[(size_t)ch].lowCutState : channels[(size_t)ch].highCutState;
            const auto settled = highPass || ch >= numChannels ? 0.0f : data[ch][0];
            for (auto& section : state)
                section = {0.0f, settled};
        }
    }

    for (int done = 0; done < numSamples;)
    {
        const auto n = std::min (cornerUpdateSamples, numSamples - done);
        if (corner.isSmoothing())
            design (sections, corner.skip (n));
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& state = highPass ? channels[(size_t)ch].lowCutState : channels[(size_t)ch].highCutState;
            auto* x = data[ch] + done;
            for (size_t k = 0; k < sections.size(); ++k)
                for (int i = 0; i < n; ++i)
                    x[i] = sections[k].process (x[i], state[k][0], state[k][1], highPass);
        }
        done += n;
    }

    if (!active (corner, rest))
        on = false; // back at its resting corner
}

void VoiceEffects::design (Filter& sections, float cornerHz) const noexcept
{
    const auto hz = std::clamp ((double)cornerHz, 10.0, 0.45 * sampleRate);
    const auto g = std::tan (std::numbers::pi * hz / sampleRate);
    for (size_t k = 0; k < sections.size(); ++k)
    {
        const auto damping = 1.0 / butterworthQ[k];
        const auto a1 = 1.0 / (1.0 + g * (g + damping));
        sections[k] = {(float)a1, (float)(g * a1), (float)(g * g * a1), (float)damping};
    }
}

void VoiceEffects::echo (float* const* data, int numChannels, int numSamples) noexcept
{
    // The line always runs, so echoes already under way fade out by their feedback when the mix
    // is turned down. A new echo time crossfades from the old read position to the new one, so
    // the echo neither jumps nor glides through other pitches.
    const auto* feedback = fill (echoFeedback, shifted.data(), numSamples);
    const auto* level = fill (echoMix, voice.data(), numSamples);
    const auto length = channels[0].echo.size();
    const auto target = (size_t)std::clamp (
        std::lround (std::clamp (settings.echoTimeMs, 1.0f, maximumEchoMs) * 0.001 * sampleRate), 1L, (long)length - 1);
    const auto step = (float)(1.0 / (crossfadeSeconds * sampleRate));
    auto from = echoFrom, to = echoTo;
    auto fade = echoFade;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        // Every channel runs the same crossfade from where the piece began.
        auto& channel = channels[(size_t)ch];
        auto* x = data[ch];
        auto position = channel.echoPosition;
        from = echoFrom;
        to = echoTo;
        fade = echoFade;
        // Read positions kept beside the write position, wrapping as it does.
        auto readTo = (position + length - to) % length, readFrom = (position + length - from) % length;
        const auto advance = [length] (size_t& at) { at = at + 1 == length ? 0 : at + 1; };
        for (int i = 0; i < numSamples; ++i)
        {
            if (fade >= 1.0f && to != target)
            {
                from = to;
                to = target;
                fade = 0.0f;
                readFrom = readTo;
                readTo = (position + length - to) % length;
            }
            auto echoed = channel.echo[readTo];
            if (fade < 1.0f)
            {
                const auto old = channel.echo[readFrom];
                echoed = old + fade * (echoed - old);
                fade = std::min (1.0f, fade + step);
            }
            channel.echo[position] = x[i] + feedback[i] * echoed;
            x[i] += level[i] * echoed;
            advance (position);
            advance (readTo);
            advance (readFrom);
        }
        channel.echoPosition = position;
    }
    echoFrom = from;
    echoTo = to;
    echoFade = fade;
}

void VoiceEffects::reverbate (float* const* data, int numChannels, int numSamples) noexcept
{
    // The mix sets what is sent into the room, so the room fills and empties gradually: no wet
    // sound starts abruptly, and a tail rings out when the mix goes to 0.
    const auto sending = active (reverbMix, 0.0f);
    if (!sending && !reverbRunning)
        return;
    if (!reverbRunning)
        reverb.reset(); // from silence, not from what it held when it stopped
    reverbRunning = true;

    const auto size = std::clamp (settings.reverbSize, 0.0f, 1.0f);
    if (size != reverbSize)
    {
        // Wet only, mixed in below; the reverb glides to a new size by itself.
        juce::Reverb::Parameters p;
        p.roomSize = size;
        p.damping = 0.5f;
        p.wetLevel = 0.35f; // the reverb scales its wet level up threefold
        p.dryLevel = 0.0f;
        p.width = 1.0f;
        reverb.setParameters (p);
        reverbSize = size;
    }

    const auto* mix = fill (reverbMix, ramp.data(), numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::multiply (channels[(size_t)ch].reverb.data(), data[ch], mix, numSamples);
    if (numChannels >= 2)
        reverb.processStereo (channels[0].reverb.data(), channels[1].reverb.data(), numSamples);
    else
        reverb.processMono (channels[0].reverb.data(), numSamples);

    float loudest = 0.0f;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* x = data[ch];
        const auto* wet = channels[(size_t)ch].reverb.data();
        // The room takes over part of the direct sound.
        for (int i = 0; i < numSamples; ++i)
        {
            x[i] = x[i] * (1.0f - 0.5f * mix[i]) + wet[i];
            loudest = std::max (loudest, std::abs (wet[i]));
        }
    }
    // Rung out, the room rests, and the voice passes exactly again.
    if (!sending && loudest < restingReverbLevel)
        reverbRunning = false;
}

void VoiceEffects::processPiece (float* const* data, int numChannels, int numSamples, bool offline) noexcept
{
    shiftVoice (data, numChannels, numSamples, offline);

    if (active (ringMix, 0.0f))
    {
        const auto* mix = fill (ringMix, ramp.data(), numSamples);
        const auto step = 2.0 * std::numbers::pi * std::clamp (settings.robotFrequencyHz, 1.0f, 5000.0f) / sampleRate;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* x = data[ch];
            auto phase = ringPhase;
            for (int i = 0; i < numSamples; ++i)
            {
                x[i] *= 1.0f - mix[i] + mix[i] * (float)std::sin (phase);
                phase += step;
            }
        }
        ringPhase = std::fmod (ringPhase + step * numSamples, 2.0 * std::numbers::pi);
    }

    if (active (driveMix, 0.0f))
    {
        auto* gain = voice.data();
        fill (driveGain, gain, numSamples);
        const auto* mix = fill (driveMix, ramp.data(), numSamples);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* x = data[ch];
            for (int i = 0; i < numSamples; ++i)
                x[i] += mix[i] * (std::tanh (gain[i] * x[i]) - x[i]);
        }
    }
    else
    {
        driveGain.setCurrentAndTargetValue (driveGain.getTargetValue());
    }

    filter (data, numChannels, numSamples, lowCut, true);
    filter (data, numChannels, numSamples, highCut, false);
    echo (data, numChannels, numSamples);
    reverbate (data, numChannels, numSamples);

    if (active (outputGain, 1.0f))
    {
        const auto* gain = fill (outputGain, ramp.data(), numSamples);
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::multiply (data[ch], gain, numSamples);
    }

    if (active (bypassMix, 0.0f))
    {
        const auto* mix = fill (bypassMix, ramp.data(), numSamples);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* x = data[ch];
            const auto* plain = channels[(size_t)ch].plain.data();
            for (int i = 0; i < numSamples; ++i)
                x[i] = mix[i] == 1.0f ? plain[i] : x[i] + mix[i] * (plain[i] - x[i]);
        }
    }
}

void VoiceEffects::process (float* const* data, int numChannels, int numSamples, bool offline) noexcept
{
    numChannels = std::min (numChannels, preparedChannels);
    if (numChannels <= 0)
        return;

    for (int done = 0; done < numSamples; done += maximumBlock)
    {
        std::array<float*, maxChannels> at{};
        for (int ch = 0; ch < numChannels; ++ch)
            at[(size_t)ch] = data[ch] + done;
        processPiece (at.data(), numChannels, std::min (maximumBlock, numSamples - done), offline);
    }
}

} // namespace zeldsp
