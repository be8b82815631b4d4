#include "VoiceEffects.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <tuple>

namespace zeldsp
{

namespace
{
using Stretcher = RubberBand::RubberBandStretcher;

// The finer engine with its short window: it can move formants on their own, costs about what
// the older engine does at this window, and lags less. Formants stay where the voice had them
// unless the formant shift asks otherwise. The pitch method favours speed: the stretcher is
// restarted for every new shift, never swept while it plays, which is what the smoother (and
// dearer) methods are for.
constexpr Stretcher::Options stretcherOptions = Stretcher::OptionProcessRealTime | Stretcher::OptionEngineFiner |
                                                Stretcher::OptionWindowShort | Stretcher::OptionFormantPreserved |
                                                Stretcher::OptionPitchHighSpeed | Stretcher::OptionThreadingNever |
                                                Stretcher::OptionChannelsApart;

constexpr int longestPiece = 1024;
constexpr int retrieveLength = 2048;
constexpr double crossfadeSeconds = 0.02;
// Slack on top of the measured lag, for the few samples the stretcher's bursts move by when
// the pitch changes while it runs.
constexpr int lagMargin = 128;

double semitonesToRatio (double semitones)
{
    return std::pow (2.0, semitones / 12.0);
}

bool shifts (const VoiceEffects::Settings& s) noexcept
{
    return s.pitchSemitones != 0.0f || s.formantSemitones != 0.0f;
}

// Butterworth sections (RBJ cookbook), Q of each of the three sections of a sixth-order filter:
// 36 dB per octave, steep enough for a telephone's band.
constexpr std::array<double, 3> butterworthQ{0.51763809, 0.70710678, 1.9318517};

template <typename Section> void makeSection (Section& s, double sampleRate, double frequency, double q, bool highPass)
{
    const auto w0 = 2.0 * std::numbers::pi * frequency / sampleRate;
    const auto alpha = std::sin (w0) / (2.0 * q);
    const auto cosW0 = std::cos (w0);
    const auto a0 = 1.0 + alpha;
    const auto b0 = highPass ? (1.0 + cosW0) / 2.0 : (1.0 - cosW0) / 2.0;
    const auto b1 = highPass ? -(1.0 + cosW0) : 1.0 - cosW0;
    s.b0 = (float)(b0 / a0);
    s.b1 = (float)(b1 / a0);
    s.b2 = (float)(b0 / a0);
    s.a1 = (float)(-2.0 * cosW0 / a0);
    s.a2 = (float)((1.0 - alpha) / a0);
}
} // namespace

//==============================================================================
void VoiceEffects::Queue::push (const float* x, size_t n) noexcept
{
    const auto capacity = data.size();
    n = std::min (n, capacity - size); // never more than was made room for at prepare
    for (size_t i = 0; i < n; ++i)
        data[(read + size + i) % capacity] = x[i];
    size += n;
}

size_t VoiceEffects::Queue::pop (float* x, size_t n) noexcept
{
    const auto capacity = data.size();
    n = std::min (n, size);
    for (size_t i = 0; i < n; ++i)
        x[i] = data[(read + i) % capacity];
    read = capacity > 0 ? (read + n) % capacity : 0;
    size -= n;
    return n;
}

//==============================================================================
VoiceEffects::VoiceEffects() = default;
VoiceEffects::~VoiceEffects() = default;

void VoiceEffects::prepare (double newSampleRate, int maximumBlockSize, int numChannels)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    maximumBlock = std::max (maximumBlockSize, 1);
    preparedChannels = std::clamp (numChannels, 1, maxChannels);
    piece = std::min (maximumBlock, longestPiece);

    stretcher = std::make_unique<Stretcher> ((size_t)std::lround (sampleRate), 1, stretcherOptions, 1.0, 1.0);
    stretcher->setMaxProcessSize ((size_t)piece);
    voice.assign ((size_t)maximumBlock, 0.0f);
    retrieved.assign (retrieveLength, 0.0f);
    shifted.assign ((size_t)maximumBlock, 0.0f);

    // The lag is worst at the ends of the pitch range; measure it there at this block size. Hosts
    // prepare again on every reset, mostly with what they had: measure only what is new.
    if (sampleRate != measuredRate || maximumBlock != measuredBlock)
    {
        measuredLatency = measureStretcherLag (maximumBlock) + lagMargin;
        measuredRate = sampleRate;
        measuredBlock = maximumBlock;
    }
    latency = measuredLatency;

    const auto echoLength = (size_t)std::ceil (maximumEchoMs / 1000.0 * sampleRate) + 1;
    queue.data.assign ((size_t)(latency + 2 * maximumBlock + 2 * retrieveLength + 8192), 0.0f);
    for (auto& channel : channels)
    {
        channel.dryDelay.assign ((size_t)latency, 0.0f);
        channel.echo.assign (echoLength, 0.0f);
    }

    reverb.setSampleRate (sampleRate);
    filterLowCutHz = filterHighCutHz = -1.0f;
    reset();
}

int VoiceEffects::measureStretcherLag (int blockSize)
{
    // Input in blocks of blockSize against output counted as it comes: the most the output ever
    // falls behind is how far the queue must be primed so playing never waits for it.
    std::vector<float> signal ((size_t)blockSize);
    int worst = 0;
    juce::Random random (1);

    for (const auto semitones : {-12.0, 12.0, 0.0})
    {
        stretcher->reset();
        stretcher->setPitchScale (semitonesToRatio (semitones));
        stretcher->setFormantScale (semitones == 0.0 ? 2.0 : 1.0 / semitonesToRatio (semitones));
        padStretcher();

        long consumed = 0, produced = 0;
        const auto blocks = (int)std::ceil (sampleRate * 1.5 / blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            for (auto& v : signal)
                v = 0.1f * (2.0f * random.nextFloat() - 1.0f);
            for (int done = 0; done < blockSize; done += piece)
            {
                const auto n = std::min (piece, blockSize - done);
                const float* at = signal.data() + done;
                stretcher->process (&at, (size_t)n, false);
                for (int available; (available = stretcher->available()) > 0;)
                {
                    float* out = retrieved.data();
                    auto got = (long)stretcher->retrieve (&out, (size_t)std::min (available, retrieveLength));
                    const auto dropped = std::min ((long)discarding, got);
                    discarding -= (size_t)dropped;
                    produced += got - dropped;
                }
            }
            consumed += blockSize;
            worst = std::max (worst, (int)(consumed - produced));
        }
    }
    return worst;
}

void VoiceEffects::restartStretcher() noexcept
{
    stretcher->reset();
    setStretcherScales();

    // Primed with silence: the stretcher's first output is then due exactly when needed.
    std::array<float, 256> zeros{};
    queue.clear();
    for (int left = latency; left > 0; left -= (int)zeros.size())
        queue.push (zeros.data(), (size_t)std::min (left, (int)zeros.size()));
    sinceRestart = 0;
    padStretcher();
}

void VoiceEffects::padStretcher() noexcept
{
    // Padding the start and dropping the start delay lines the stretcher's output up with its
    // input, so its output stream runs exactly as late as the queue is primed.
    std::array<float, 256> zeros{};
    const float* input = zeros.data();
    auto pad = stretcher->getPreferredStartPad();
    discarding = stretcher->getStartDelay();
    while (pad > 0)
    {
        const auto n = std::min ({pad, zeros.size(), (size_t)piece});
        stretcher->process (&input, n, false);
        pad -= n;
    }
}

void VoiceEffects::reset() noexcept
{
    if (stretcher == nullptr)
        return;

    // After a reset both paths start from silence, so a shift is heard from the first sample.
    if (shifts (settings))
    {
        restartStretcher();
        shiftState = ShiftState::running;
        shiftMix = 1.0f;
    }
    else
    {
        shiftState = ShiftState::idle;
        shiftMix = 0.0f;
    }

    for (auto& channel : channels)
    {
        std::fill (channel.dryDelay.begin(), channel.dryDelay.end(), 0.0f);
        channel.dryPosition = 0;
        channel.lowCutState = {};
        channel.highCutState = {};
        std::fill (channel.echo.begin(), channel.echo.end(), 0.0f);
        channel.echoPosition = 0;
    }
    ringPhase = 0.0;
    reverb.reset();
}

void VoiceEffects::setSettings (const Settings& newSettings) noexcept
{
    settings = newSettings;
}

std::pair<double, double> VoiceEffects::wantedScales() const noexcept
{
    const auto pitch = semitonesToRatio (std::clamp (settings.pitchSemitones, -12.0f, 12.0f));
    // The stretcher's formant scale is relative to the shifted spectrum: 1 / pitch keeps the
    // voice's own formants, which the formant shift then moves.
    const auto formant = semitonesToRatio (std::clamp (settings.formantSemitones, -12.0f, 12.0f)) / pitch;
    return {pitch, formant};
}

void VoiceEffects::setStretcherScales() noexcept
{
    std::tie (appliedPitchScale, appliedFormantScale) = wantedScales();
    stretcher->setPitchScale (appliedPitchScale);
    stretcher->setFormantScale (appliedFormantScale);
}

void VoiceEffects::updateFilters() noexcept
{
    if (settings.lowCutHz != filterLowCutHz)
    {
        filterLowCutHz = settings.lowCutHz;
        lowCutOn = filterLowCutHz > minimumLowCutHz;
        const auto f = std::clamp ((double)filterLowCutHz, 10.0, 0.45 * sampleRate);
        for (size_t k = 0; k < lowCut.size(); ++k)
            makeSection (lowCut[k], sampleRate, f, butterworthQ[k], true);
    }
    if (settings.highCutHz != filterHighCutHz)
    {
        filterHighCutHz = settings.highCutHz;
        highCutOn = filterHighCutHz < maximumHighCutHz && filterHighCutHz < 0.45 * sampleRate;
        const auto f = std::clamp ((double)filterHighCutHz, 10.0, 0.45 * sampleRate);
        for (size_t k = 0; k < highCut.size(); ++k)
            makeSection (highCut[k], sampleRate, f, butterworthQ[k], false);
    }
}

//==============================================================================
void VoiceEffects::feedStretcher (const float* input, int numSamples) noexcept
{
    for (int done = 0; done < numSamples; done += piece)
    {
        const float* at = input + done;
        stretcher->process (&at, (size_t)std::min (piece, numSamples - done), false);

        for (int available; (available = stretcher->available()) > 0;)
        {
            float* out = retrieved.data();
            const auto got = stretcher->retrieve (&out, (size_t)std::min (available, retrieveLength));
            const auto dropped = std::min (discarding, got);
            discarding -= dropped;
            queue.push (retrieved.data() + dropped, got - dropped);
        }
    }
}

void VoiceEffects::shiftPitch (float* const* data, int numChannels, int numSamples) noexcept
{
    // The stretcher runs only while a shift is wanted or still fading out. A new shift restarts
    // it, so its output lines up with the plain path again; until its first output is due the
    // plain voice plays.
    const auto wanted = shifts (settings);
    if (shiftState == ShiftState::idle && wanted)
    {
        restartStretcher();
        shiftState = ShiftState::warming;
    }
    else if ((shiftState == ShiftState::running || shiftState == ShiftState::warming) &&
             (!wanted || wantedScales() != std::pair{appliedPitchScale, appliedFormantScale}))
    {
        shiftState = ShiftState::leaving;
    }

    if (shiftState == ShiftState::idle)
    {
        std::fill_n (shifted.data(), numSamples, 0.0f);
    }
    else
    {
        feedShifted (data, numChannels, numSamples);
    }

    const auto target = shiftState == ShiftState::running ? 1.0f : 0.0f;
    mixShifted (data, numChannels, numSamples, target);

    if (shiftState == ShiftState::warming && sinceRestart >= latency)
        shiftState = ShiftState::running;
    else if (shiftState == ShiftState::leaving && shiftMix == 0.0f)
        shiftState = ShiftState::idle; // the next piece restarts it when a shift is still wanted
}

void VoiceEffects::feedShifted (float* const* data, int numChannels, int numSamples) noexcept
{
    // A voice is one channel: the stretcher shifts the middle of a stereo pair and both channels
    // get the shifted voice, at half the cost of shifting each. A microphone copied into both
    // channels comes out exactly as if each were shifted.
    const float* middle = data[0];
    if (numChannels > 1)
    {
        for (int i = 0; i < numSamples; ++i)
            voice[(size_t)i] = 0.5f * (data[0][i] + data[1][i]);
        middle = voice.data();
    }
    feedStretcher (middle, numSamples);

    const auto got = queue.pop (shifted.data(), (size_t)numSamples);
    std::fill (shifted.begin() + (long)got, shifted.begin() + numSamples, 0.0f); // late output: silence
    sinceRestart += numSamples;
}

void VoiceEffects::mixShifted (float* const* data, int numChannels, int numSamples, float target) noexcept
{
    const auto step = (float)(1.0 / (crossfadeSeconds * sampleRate));
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& channel = channels[(size_t)ch];
        auto* x = data[ch];
        const auto* wet = shifted.data();
        auto mix = shiftMix;
        const auto length = channel.dryDelay.size();
        for (int i = 0; i < numSamples; ++i)
        {
            // The plain path: the same lag as the stretcher's, through a delay line.
            float dry = x[i];
            if (length > 0)
            {
                dry = channel.dryDelay[channel.dryPosition];
                channel.dryDelay[channel.dryPosition] = x[i];
                channel.dryPosition = channel.dryPosition + 1 == length ? 0 : channel.dryPosition + 1;
            }
            mix = mix < target ? std::min (target, mix + step) : std::max (target, mix - step);
            x[i] = mix == 0.0f ? dry : mix == 1.0f ? wet[i] : dry + mix * (wet[i] - dry);
        }
        if (ch == numChannels - 1)
            shiftMix = mix;
    }
}

void VoiceEffects::processPiece (float* const* data, int numChannels, int numSamples) noexcept
{
    shiftPitch (data, numChannels, numSamples);
    updateFilters();

    const auto ringMix = std::clamp (settings.robotMix, 0.0f, 1.0f);
    const auto ringStep = 2.0 * std::numbers::pi * std::clamp (settings.robotFrequencyHz, 1.0f, 5000.0f) / sampleRate;
    const auto driveMix = std::clamp (settings.saturationMix, 0.0f, 1.0f);
    const auto drive = std::pow (10.0f, std::clamp (settings.driveDb, 0.0f, 48.0f) / 20.0f);
    const auto echoMix = std::clamp (settings.echoMix, 0.0f, 1.0f);
    const auto feedback = std::clamp (settings.echoFeedback, 0.0f, 0.95f);
    const auto gain = std::pow (10.0f, std::clamp (settings.outputGainDb, -60.0f, 24.0f) / 20.0f);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& channel = channels[(size_t)ch];
        auto* x = data[ch];

        if (ringMix > 0.0f)
        {
            auto phase = ringPhase;
            for (int i = 0; i < numSamples; ++i)
            {
                x[i] *= 1.0f - ringMix + ringMix * (float)std::sin (phase);
                phase += ringStep;
            }
        }

        if (driveMix > 0.0f)
            for (int i = 0; i < numSamples; ++i)
                x[i] += driveMix * (std::tanh (drive * x[i]) - x[i]);

        if (lowCutOn)
            for (size_t k = 0; k < lowCut.size(); ++k)
                for (int i = 0; i < numSamples; ++i)
                    x[i] = lowCut[k].process (x[i], channel.lowCutState[k][0], channel.lowCutState[k][1]);
        if (highCutOn)
            for (size_t k = 0; k < highCut.size(); ++k)
                for (int i = 0; i < numSamples; ++i)
                    x[i] = highCut[k].process (x[i], channel.highCutState[k][0], channel.highCutState[k][1]);

        // The echo line always runs, so echoes already under way fade out by their feedback
        // when the mix is turned down.
        const auto length = channel.echo.size();
        const auto delay = (size_t)std::clamp (
            std::lround (std::clamp (settings.echoTimeMs, 1.0f, maximumEchoMs) * 0.001 * sampleRate), 1L,
            (long)length - 1);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto readAt = (channel.echoPosition + length - delay) % length;
            const auto echoed = channel.echo[readAt];
            channel.echo[channel.echoPosition] = x[i] + feedback * echoed;
            channel.echoPosition = channel.echoPosition + 1 == length ? 0 : channel.echoPosition + 1;
            x[i] += echoMix * echoed;
        }
    }

    if (ringMix > 0.0f)
        ringPhase = std::fmod (ringPhase + ringStep * numSamples, 2.0 * std::numbers::pi);

    const auto reverbMix = std::clamp (settings.reverbMix, 0.0f, 1.0f);
    if (reverbMix > 0.0f)
    {
        juce::Reverb::Parameters p;
        p.roomSize = std::clamp (settings.reverbSize, 0.0f, 1.0f);
        p.damping = 0.5f;
        p.wetLevel = 0.35f * reverbMix;                // the reverb scales its wet level up threefold
        p.dryLevel = 0.5f * (1.0f - 0.5f * reverbMix); // and its dry level twofold
        p.width = 1.0f;
        if (!reverbRunning || p.roomSize != reverbParameters.roomSize || p.wetLevel != reverbParameters.wetLevel)
        {
            reverb.setParameters (p);
            reverbParameters = p;
        }
        if (!reverbRunning)
            reverb.reset();
        reverbRunning = true;
        if (numChannels >= 2)
            reverb.processStereo (data[0], data[1], numSamples);
        else
            reverb.processMono (data[0], numSamples);
    }
    else
    {
        reverbRunning = false;
    }

    if (gain != 1.0f)
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::multiply (data[ch], gain, numSamples);
}

void VoiceEffects::process (float* const* data, int numChannels, int numSamples) noexcept
{
    numChannels = std::min (numChannels, preparedChannels);
    if (numChannels <= 0 || stretcher == nullptr)
        return;

    for (int done = 0; done < numSamples; done += maximumBlock)
    {
        std::array<float*, maxChannels> at{};
        for (int ch = 0; ch < numChannels; ++ch)
            at[(size_t)ch] = data[ch] + done;
        processPiece (at.data(), numChannels, std::min (maximumBlock, numSamples - done));
    }
}

} // namespace zeldsp
