/*
 * Cleans up a speech signal by passing fixed frames through speexdsp's preprocessor and a gate
 * driven by its speech probability. prepare() must come first: it builds the per-channel states
 * and buffers, and until then process() returns with the audio untouched. process() swaps incoming
 * samples for finished ones, and when a frame is full it moves the controls, pushes changed
 * settings to the preprocessor, then runs the frame for each channel it was given. The fill
 * position and the control glides are shared, so the channels stay in step.
 */
#include "VoiceNoiseReducer.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace zeldsp
{

namespace
{
// 480 samples: 10 ms at 48 kHz, and an FFT length (two frames) with only the factors 2, 3 and 5.
// The same length at every rate keeps the latency a host was told at its first prepare true
// after it prepares again at another rate.
constexpr int frameLength = 480;

constexpr double lowCutFrequency = 80.0;
constexpr float pcmScale = 32768.0f;
} // namespace

// Maps strength linearly to whole decibels: 0 gives -3, 0.5 gives -24 and 1 gives -45. Values
// outside 0..1 are clamped first.
int VoiceNoiseReducer::suppressionDbForStrength (float strength) noexcept
{
    return -(int)std::lround (3.0f + 42.0f * std::clamp (strength, 0.0f, 1.0f));
}

VoiceNoiseReducer::VoiceNoiseReducer() = default;

VoiceNoiseReducer::~VoiceNoiseReducer()
{
    releaseStates();
}

void VoiceNoiseReducer::releaseStates() noexcept
{
    for (auto& channel : channels)
        if (channel.speex != nullptr)
        {
            speex_preprocess_state_destroy (channel.speex);
            // Cleared so that a later call, from prepare() or the destructor, does not destroy the
            // same state twice.
            channel.speex = nullptr;
        }
}

void VoiceNoiseReducer::prepare (double newSampleRate, int numChannels)
{
    releaseStates();

    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    frameSize = frameLength;
    preparedChannels = std::clamp (numChannels, 0, maxChannels);
    fill = 0;

    for (int ch = 0; ch < preparedChannels; ++ch)
    {
        auto& channel = channels[(size_t)ch];
        channel.speex = speex_preprocess_state_init (frameSize, (int)std::lround (sampleRate));
        channel.input.assign ((size_t)frameSize, 0.0f);
        channel.output.assign ((size_t)frameSize, 0.0f);
        channel.frame.assign ((size_t)frameSize, 0);
        channel.previousFrame.assign ((size_t)frameSize, 0);
        channel.previousInput.assign ((size_t)frameSize, 0.0f);
    }

    const auto w0 = 2.0 * std::numbers::pi * lowCutFrequency / sampleRate;
    // The divisor is 2Q with Q = sqrt(2)/2, the Butterworth value. The coefficients below are
    // already divided by a0, so the filter loop needs no division.
    const auto alpha = std::sin (w0) / (2.0 * std::numbers::sqrt2 / 2.0);
    const auto cosW0 = std::cos (w0);
    const auto a0 = 1.0 + alpha;
    lcB0 = (1.0 + cosW0) / 2.0 / a0;
    lcB1 = -(1.0 + cosW0) / a0;
    lcB2 = lcB0;
    lcA1 = -2.0 * cosW0 / a0;
    lcA2 = (1.0 - alpha) / a0;

    // Freshly created states know nothing of the current settings, so they must be sent again
    // before the first frame runs.
    speexSettingsDirty = true;
    reset();
}

// Clears the audio and filter history but leaves the preprocessor states alone, so their noise
// estimate survives. The gate starts open, which lets the first frames through without a fade.
void VoiceNoiseReducer::reset() noexcept
{
    fill = 0;
    for (auto& channel : channels)
    {
        std::fill (channel.input.begin(), channel.input.end(), 0.0f);
        std::fill (channel.output.begin(), channel.output.end(), 0.0f);
        std::fill (channel.previousInput.begin(), channel.previousInput.end(), 0.0f);
        std::fill (channel.previousFrame.begin(), channel.previousFrame.end(), 0);
        channel.speaking = true;
        channel.lowCutX1 = channel.lowCutX2 = channel.lowCutY1 = channel.lowCutY2 = 0.0;
        channel.gateGain = 1.0f;
    }
    controlsPrimed = false;
}

void VoiceNoiseReducer::setSettings (const Settings& newSettings) noexcept
{
    // The strength reaches the preprocessor through moveControls(), a step at a time.
    const auto speexChanged = newSettings.threshold != settings.threshold ||
                              newSettings.autoGain != settings.autoGain ||
                              newSettings.autoGainLevel != settings.autoGainLevel;
    settings = newSettings;
    // Keeps a change still pending from an earlier call: several calls can arrive before a frame
    // completes and the flag is consumed.
    speexSettingsDirty = speexSettingsDirty || speexChanged;
}

void VoiceNoiseReducer::applySettingsToSpeex (Channel& channel) noexcept
{
    int on = 1;
    speex_preprocess_ctl (channel.speex, SPEEX_PREPROCESS_SET_DENOISE, &on);

    int suppress = appliedSuppressionDb;
    speex_preprocess_ctl (channel.speex, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);

    int agc = settings.autoGain ? 1 : 0;
    speex_preprocess_ctl (channel.speex, SPEEX_PREPROCESS_SET_AGC, &agc);
    // The level maps 0..1 to a target of 4000..24000, so 0.5 gives 14000.
    spx_int32_t agcTarget =
        4000 + (spx_int32_t)std::lround (std::clamp (settings.autoGainLevel, 0.0f, 1.0f) * 20000.0f);
    speex_preprocess_ctl (channel.speex, SPEEX_PREPROCESS_SET_AGC_TARGET, &agcTarget);
}

void VoiceNoiseReducer::moveControls() noexcept
{
    // Each frame glides from where the last one ended; the first after a reset starts in place.
    auto glideTo = [this] (Glide& glide, float target) { glide = {controlsPrimed ? glide.to : target, target}; };
    glideTo (reductionGlide, settings.reductionOn ? 1.0f : 0.0f);
    glideTo (mixGlide, std::clamp (settings.mix, 0.0f, 1.0f));
    // Decibels to linear gain: 0 dB gives 1, +12 dB about 3.98 and -12 dB about 0.25.
    glideTo (gainGlide, std::pow (10.0f, std::clamp (settings.outputGainDb, -12.0f, 12.0f) / 20.0f));

    const auto wanted = suppressionDbForStrength (settings.strength) - appliedSuppressionDb;
    // Going from strength 0.5 to 1 wants -21 dB more, which arrives as -6, -6, -6 and -3 over four
    // frames. After a reset the whole difference is taken at once.
    const auto step = controlsPrimed ? std::clamp (wanted, -maxSuppressionStepDb, maxSuppressionStepDb) : wanted;
    if (step != 0)
    {
        appliedSuppressionDb += step;
        speexSettingsDirty = true;
    }
    controlsPrimed = true;
}

void VoiceNoiseReducer::processFrame (Channel& channel, const Glide& reduction, const Glide& mix,
                                      const Glide& gain) noexcept
{
    const auto n = (size_t)frameSize;

    // Low cut on the frame just gathered; the suppressor returns the frame before it.
    for (size_t i = 0; i < n; ++i)
    {
        double x = channel.input[i];
        if (settings.lowCut)
        {
            const auto y = lcB0 * x + lcB1 * channel.lowCutX1 + lcB2 * channel.lowCutX2 - lcA1 * channel.lowCutY1 -
                           lcA2 * channel.lowCutY2;
            channel.lowCutX2 = channel.lowCutX1;
            channel.lowCutX1 = x;
            channel.lowCutY2 = channel.lowCutY1;
            // Flushes a vanishing tail to zero so the feedback does not linger on denormal
            // numbers, which can be very slow to compute.
            channel.lowCutY1 = std::abs (y) < 1.0e-25 ? 0.0 : y;
            x = y;
        }
        // Full scale +1.0 scales to 32768, one more than 16 bits hold, so the clamp prevents a
        // wrap to negative.
        channel.frame[i] = (int16_t)std::clamp (std::lround (x * pcmScale), -32768L, 32767L);
    }

    // The finished frame replaces the one just played out. Without suppression it is the frame
    // before this one as it went in, so both ways lag alike.
    auto& wet = channel.output;
    for (size_t i = 0; i < n; ++i)
        wet[i] = (float)channel.previousFrame[i] / pcmScale;
    // Must happen after the loop above has read the old frame and before the preprocessor
    // overwrites channel.frame in place.
    std::copy (channel.frame.begin(), channel.frame.end(), channel.previousFrame.begin());

    // Frames the preprocessor judges unlikely to hold speech are turned down further, with
    // hysteresis so a word's quiet tail is not chopped.
    const auto suppressing = channel.speex != nullptr;
    auto target = 1.0f;
    if (suppressing)
    {
        speex_preprocess_run (channel.speex, channel.frame.data());

        int probability = 100;
        speex_preprocess_ctl (channel.speex, SPEEX_PREPROCESS_GET_PROB, &probability);
        const auto startPercent = settings.threshold * 90.0f;
        // At threshold 0.5 a silent channel needs a probability of 45 to open, while a speaking
        // one stays open down to 31.5. A threshold of 0 keeps the gate open.
        const auto limit = channel.speaking ? startPercent * 0.7f : startPercent;
        channel.speaking = settings.threshold <= 0.0f || (float)probability >= limit;

        // The gate adds half the current suppression depth: at -24 dB a noise frame drops by
        // another 12 dB, a gain of about 0.25.
        const auto gateDb = 0.5f * (float)appliedSuppressionDb;
        target = channel.speaking ? 1.0f : std::pow (10.0f, gateDb / 20.0f);
    }
    const auto step = (target - channel.gateGain) / (float)n;

    for (size_t i = 0; i < n; ++i)
    {
        channel.gateGain += step;
        if (suppressing)
        {
            const auto suppressed = (float)channel.frame[i] / pcmScale * channel.gateGain;
            // With the reduction at 0 this leaves the delayed frame as it is; at 1 it replaces it
            // with the suppressed one.
            wet[i] += reduction.at (i, n) * (suppressed - wet[i]);
        }
        const auto m = mix.at (i, n);
        // The dry part is the input before the low cut, and the output gain applies to dry and
        // processed sound alike.
        wet[i] = (m * wet[i] + (1.0f - m) * channel.previousInput[i]) * gain.at (i, n);
    }
    // Lands exactly on the target, so rounding in the per-sample steps does not build up from
    // frame to frame.
    channel.gateGain = target;
    std::copy (channel.input.begin(), channel.input.end(), channel.previousInput.begin());
}

void VoiceNoiseReducer::process (float* const* data, int numChannels, int numSamples) noexcept
{
    numChannels = std::min (numChannels, preparedChannels);
    if (numChannels <= 0 || frameSize <= 0)
        return;

    int pos = 0;
    while (pos < numSamples)
    {
        // Stops at the end of the block or of the frame, whichever is nearer: 1000 samples from an
        // empty frame go as 480, 480 and 40, leaving fill at 40.
        const auto n = std::min (numSamples - pos, frameSize - fill);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& channel = channels[(size_t)ch];
            // The input must be saved before the next line writes output over the same samples,
            // because the block is processed in place.
            std::memcpy (channel.input.data() + fill, data[ch] + pos, sizeof (float) * (size_t)n);
            std::memcpy (data[ch] + pos, channel.output.data() + fill, sizeof (float) * (size_t)n);
        }

        fill += n;
        pos += n;

        if (fill == frameSize)
        {
            moveControls();
            if (speexSettingsDirty)
            {
                // Covers all prepared channels, even if this call brought fewer, because the one
                // flag cleared below stands for them all.
                for (int ch = 0; ch < preparedChannels; ++ch)
                    applySettingsToSpeex (channels[(size_t)ch]);
                speexSettingsDirty = false;
            }

            for (int ch = 0; ch < numChannels; ++ch)
                processFrame (channels[(size_t)ch], reductionGlide, mixGlide, gainGlide);
            fill = 0;
        }
    }
}

} // namespace zeldsp
