// The two product plug-ins as the program sees them: loaded from their VST3 bundles through
// JUCE's hosting, driven through the slots.
#include "ComponentPluginsFixture.h"
#include "PluginTestSignals.h"
#include "engine/internal/DenoisePlugin.h"
#include "engine/plugins/NoiseReductionAmount.h"
#include "tests/support/AllocationWatch.h"

#include <array>

using namespace zel;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480; // 10 ms

// Band centres in Hz, indexed by band number, which is also the equaliser's parameter index: band
// 7 is 1000 Hz.
const std::array<double, 15> centres{40,   63,   100,  160,  250,   400,   630,  1000,
                                     1600, 2500, 4000, 6300, 10000, 14000, 16000};

// Maps -24 to +24 dB linearly onto a parameter's 0 to 1: 0 dB gives 0.5, +12 dB gives 0.75 and -24
// dB gives 0.
float eqValueForGain (float gainDb)
{
    return (gainDb + 24.0f) / 48.0f;
}

class ProductPluginsTest : public ComponentPluginsTest
{
protected:
    void SetUp() override
    {
        ComponentPluginsTest::SetUp();
        loadBuiltPlugins();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use these
        // four slots without checking them again.
        ASSERT_TRUE (eqInstance && denoiseInstanceA && denoiseInstanceB && denoiseInstanceD);
    }

    /** Gain in dB that the equaliser applies to a sine at a frequency, on both channels. */
    static double measuredEqGainDb (double frequency)
    {
        // The first 14400 samples let the filters settle and are not measured. The 19200 after
        // them hold 16 whole periods even at the lowest centre, 40 Hz, where a period is 1200
        // samples.
        const int settle = (int)(0.3 * rate), measure = (int)(0.4 * rate);
        juce::AudioBuffer<float> buffer (2, settle + measure);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto v = (float)(0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate));
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        run (eqInstance, buffer);
        const auto left = testsignals::amplitudeAt (buffer.getReadPointer (0), settle, measure, frequency, rate);
        const auto right = testsignals::amplitudeAt (buffer.getReadPointer (1), settle, measure, frequency, rate);
        EXPECT_NEAR (left, right, 1.0e-6);
        // The sine went in at amplitude 0.1, so the ratio to it is the gain: about 0.398 coming
        // out is 12 dB.
        return testsignals::toDb (left / 0.1);
    }

    /** Runs a slot over a whole buffer in 10 ms blocks. */
    static void run (PluginSlot& slot, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        for (int start = 0; start < buffer.getNumSamples(); start += block)
        {
            const auto n = juce::jmin (block, buffer.getNumSamples() - start);
            // Refers to the caller's samples instead of copying them, so the slot's output
            // replaces the input in buffer. The last piece may be shorter than a block.
            juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            ASSERT_TRUE (slot.processBlock (piece, midi));
        }
    }

    /** Runs a built-in noise reducer (mono, as the engine's microphone path) over a signal. */
    static std::vector<float> denoise (juce::AudioProcessor& processor, const std::vector<float>& input)
    {
        // Works on a copy, as the callers compare the result with the untouched input.
        std::vector<float> x (input);
        juce::MidiBuffer midi;
        for (size_t start = 0; start < x.size(); start += block)
        {
            float* channel = x.data() + start;
            // A one-channel view into x, so each block is processed in place; the last one takes
            // whatever is left.
            juce::AudioBuffer<float> piece (&channel, 1, (int)juce::jmin ((size_t)block, x.size() - start));
            processor.processBlock (piece, midi);
        }
        return x;
    }
};

//==============================================================================
TEST_F (ProductPluginsTest, EqualiserBandsAreParametersZeroToFourteenAtOneHalfWhenFlat)
{
    const auto& parameters = eqInstance->getParameters();
    ASSERT_GE (parameters.size(), 15);
    for (int band = 0; band < 15; ++band)
    {
        EXPECT_EQ (parameters[band]->getValue(), 0.5f) << "band " << band;
        EXPECT_EQ (parameters[band]->getDefaultValue(), 0.5f) << "band " << band;
    }
    // +12 dB is the value 0.75. Only the start of the text is checked, which leaves its decimals
    // and unit open.
    EXPECT_TRUE (parameters[7]->getText (eqValueForGain (12.0f), 32).startsWith ("12"))
        << parameters[7]->getText (0.75f, 32);
    EXPECT_TRUE (eqInstance->hasEditor());
}

struct EqSetting
{
    const char* what;
    std::array<float, 15> gains;
};

// Joins the plug-in fixture with a parameter, so every setting below runs as its own test with the
// plug-ins loaded by SetUp.
class EqualiserResponse : public ProductPluginsTest, public ::testing::WithParamInterface<EqSetting>
{
};

TEST_P (EqualiserResponse, MeetsTheSetGainAtEveryBandCentreWithinHalfADecibel)
{
    eqInstance.prepareToPlay (rate, block);
    const auto& setting = GetParam();
    // All fifteen gains are set before anything is measured, so each centre is checked with the
    // influence of its neighbours included.
    for (int band = 0; band < 15; ++band)
        eqInstance.getParameter (band)->setValue (eqValueForGain (setting.gains[(size_t)band]));

    // The slot is not prepared again between tones; the settling time in measuredEqGainDb keeps
    // the previous tone out of the next reading.
    for (int band = 0; band < 15; ++band)
        EXPECT_NEAR (measuredEqGainDb (centres[(size_t)band]), setting.gains[(size_t)band], 0.5)
            << centres[(size_t)band] << " Hz";
}

constexpr std::array<float, 15> flat{};
constexpr std::array<float, 15> oneBandUp{0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<float, 15> allUp{12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12};
// Neighbouring bands pull in opposite directions by 24 dB, which shows any overlap between them
// that is not made up for.
constexpr std::array<float, 15> alternating{12, -12, 12, -12, 12, -12, 12, -12, 12, -12, 12, -12, 12, -12, 12};
constexpr std::array<float, 15> smile{9, 7, 5, 3, 1, -1, -3, -4, -3, -1, 1, 3, 5, 7, 9};
// Reaches both ends of the parameter range: -24 dB is the value 0 and +24 dB is 1.
constexpr std::array<float, 15> presetExtremes{18, 0, 0, 0, 0, 0, 0, -24, 0, 0, 0, 0, 0, 0, 24};

INSTANTIATE_TEST_SUITE_P (Settings, EqualiserResponse,
                          ::testing::Values (EqSetting{"Flat", flat}, EqSetting{"OneBandUp", oneBandUp},
                                             EqSetting{"AllUp", allUp}, EqSetting{"Alternating", alternating},
                                             EqSetting{"Smile", smile}, EqSetting{"PresetExtremes", presetExtremes}),
                          [] (const auto& info) { return std::string (info.param.what); });

TEST_F (ProductPluginsTest, MovingEqualiserSlidersOnALoudBassToneMakesNoClick)
{
    // Three bass bands from flat to +24 dB at once, at the crest of a 60 Hz tone, as the page's
    // sliders move them. New coefficients in one block bent the waveform ten times more sharply
    // than the louder tone itself does; gliding keeps it within a few times.
    eqInstance.prepareToPlay (rate, block);
    // Integer division brings the change down to a block start: 24000 / 480 * 480 = 24000. The
    // loop below compares start with it for equality, so a change inside a block would never
    // happen. The cosine is shifted by the same amount to have its crest there.
    const int length = (int)rate, change = length / 2 / block * block;
    juce::AudioBuffer<float> buffer (2, length);
    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (
                ch, i, (float)(0.01 * std::cos (2.0 * juce::MathConstants<double>::pi * 60.0 * (i - change) / rate)));

    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += block)
    {
        if (start == change)
            for (int band : {0, 1, 2})
                eqInstance.getParameter (band)->setValue (eqValueForGain (24.0f));
        // A full block every time, which holds because 48000 samples are exactly 100 blocks.
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), 2, start, block);
        ASSERT_TRUE (eqInstance.processBlock (piece, midi));
    }

    const auto* out = buffer.getReadPointer (0);
    // The last quarter, samples 36000 to 48000, is the louder tone after the change has settled
    // and gives the yardstick for its natural curvature.
    const auto louderOwnBend = testsignals::sharpestBend (out, (size_t)(length * 3 / 4), (size_t)length);
    // The quarter second right after the change, where a jump in the coefficients would bend the
    // waveform.
    EXPECT_LT (testsignals::sharpestBend (out, (size_t)change, (size_t)(change + length / 4)), 3.0 * louderOwnBend);
}

TEST_F (ProductPluginsTest, EqualiserStateRestoresWhatGetValueReturned)
{
    std::array<float, 15> set{};
    for (int band = 0; band < 15; ++band)
    {
        // Runs from 0.05 to 0.904: fifteen different values, none of them the default 0.5, so a
        // band that is swapped or not restored shows.
        set[(size_t)band] = 0.05f + 0.061f * (float)band;
        eqInstance.getParameter (band)->setValue (set[(size_t)band]);
    }

    juce::MemoryBlock state;
    eqInstance->getStateInformation (state);

    // Back to flat, so that only the stored state can bring the values back.
    for (int band = 0; band < 15; ++band)
        eqInstance.getParameter (band)->setValue (0.5f);
    eqInstance->setStateInformation (state.getData(), (int)state.getSize());

    // Exact equality: the values must survive the round trip without rounding.
    for (int band = 0; band < 15; ++band)
        EXPECT_EQ (eqInstance.getParameter (band)->getValue(), set[(size_t)band]) << "band " << band;
}

//==============================================================================
TEST_F (ProductPluginsTest, NoiseReducerHasThresholdAndStrengthAtSixAndSeven)
{
    const auto& parameters = denoiseInstanceA->getParameters();
    // At least eight, because indices 6 and 7 are read next.
    ASSERT_GE (parameters.size(), 8);
    EXPECT_EQ (parameters[6]->getName (32), "Threshold");
    EXPECT_EQ (parameters[7]->getName (32), "Strength");
    // The plug-in is stereo although the microphone path is mono.
    EXPECT_EQ (denoiseInstanceA->getTotalNumInputChannels(), 2);
    EXPECT_EQ (denoiseInstanceA->getTotalNumOutputChannels(), 2);
}

TEST_F (ProductPluginsTest, NoiseReducerStateCarriesOverToAnotherInstance)
{
    // All within 0 to 1, with different values at 6 and 7 so that a swap of threshold and strength
    // would show.
    std::array<float, 8> set{1.0f, 0.25f, 0.75f, 1.0f, 0.0f, 0.3f, 0.35f, 0.65f};
    for (int i = 0; i < 8; ++i)
        denoiseInstanceA.getParameter (i)->setValue (set[(size_t)i]);

    juce::MemoryBlock state;
    denoiseInstanceA->getStateInformation (state);
    // The second instance gets its values through the state alone; none of its parameters is set
    // directly here.
    denoiseInstanceB->setStateInformation (state.getData(), (int)state.getSize());

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (denoiseInstanceB.getParameter (i)->getValue(), set[(size_t)i]) << "parameter " << i;
}

TEST_F (ProductPluginsTest, SetNoiseReductionAmountSetsThresholdAndStrengthOfTheMicrophoneInstance)
{
    // An amount of 50 has to put both parameters at 0.4.
    setNoiseReductionAmount (50.0f);
    EXPECT_FLOAT_EQ (denoiseInstanceD.getParameter (6)->getValue(), 0.4f);
    EXPECT_FLOAT_EQ (denoiseInstanceD.getParameter (7)->getValue(), 0.4f);
    EXPECT_NE (denoiseInstanceA.getParameter (6)->getValue(), 0.4f) << "only the microphone's instance";
}

TEST_F (ProductPluginsTest, NoiseReducerLowersStationaryNoiseAndKeepsAVoiceLikeTone)
{
    DenoisePluginD microphone;
    microphone.prepareToPlay (rate, block);
    // Set after the preparation, so the amount has to reach an instance that already exists.
    setNoiseReductionAmount (100.0f);

    // Four seconds, with measurements from the second half only; the first two seconds are for the
    // reducer to learn the noise.
    const int length = (int)(4 * rate), from = length / 2;
    ASSERT_NE (microphone.getOwnInstance(), nullptr);
    const auto latency = microphone.getOwnInstance()->getLatencySamples();
    ASSERT_GT (latency, 0);
    // Less than 50 ms, or 2400 samples.
    ASSERT_LT (latency, (int)(0.05 * rate));

    // Noise alone: what is left of it once the reducer has learnt it.
    const auto noise = testsignals::noise (length, 0.05f, 7);
    const auto cleaned = denoise (microphone, noise);
    // A ratio of powers, hence the factor 10; -20 dB leaves less than a hundredth of the noise
    // power. Latency is not lined up here, as stationary noise has the same power a little earlier
    // or later.
    const auto noiseDrop = 10.0 * std::log10 (testsignals::power (cleaned.data(), from, length) /
                                              testsignals::power (noise.data(), from, length));
    EXPECT_LT (noiseDrop, -20.0);

    // The tone in the same noise: it keeps its level (its correlation with the clean tone) while
    // what is not tone drops.
    const auto tone = testsignals::speechLikeTone (length, rate);
    std::vector<float> noisy (tone);
    for (size_t i = 0; i < noisy.size(); ++i)
        noisy[i] += noise[i];
    // The same reducer goes on without being prepared again, so it meets the tone with the noise
    // already learnt.
    const auto out = denoise (microphone, noisy);

    double cross = 0, toneEnergy = 0;
    // The output lags the input by the latency, so output i + latency is paired with input i, and
    // the loop stops early enough for that index to stay inside the buffer.
    for (int i = from; i < length - latency; ++i)
    {
        cross += (double)out[(size_t)(i + latency)] * tone[(size_t)i];
        toneEnergy += (double)tone[(size_t)i] * tone[(size_t)i];
    }
    // The factor by which the clean tone best fits the output. Noise hardly correlates with the
    // tone and adds little to it. A factor of 0.7 is -3.1 dB and would fail.
    const auto toneGain = cross / toneEnergy;
    EXPECT_GT (testsignals::toDb (toneGain), -3.0);
    EXPECT_LT (testsignals::toDb (toneGain), 1.0);

    double residual = 0;
    for (int i = from; i < length - latency; ++i)
    {
        // What remains after taking out the scaled tone: leftover noise together with any
        // distortion of the voice. It must lie 6 dB below the noise put in, about a quarter of its
        // power.
        const auto e = (double)out[(size_t)(i + latency)] - toneGain * tone[(size_t)i];
        residual += e * e;
    }
    EXPECT_LT (10.0 * std::log10 (residual / testsignals::power (noise.data(), from, length - latency)), -6.0);
}

TEST_F (ProductPluginsTest, TheMicrophonesTimingHoldsWhileItsReducerIsSwitchedOffAndOn)
{
    // The engine runs the microphone's reducer bypassed while noise reduction is off. Off, the
    // microphone comes out exactly as it went in, the reducer's latency later; switched on again
    // it goes on from the audio of the moment, never from what it held before it was switched
    // off. Switches come at irregular times in 128-sample blocks, as from the page.
    DenoisePluginD microphone;
    microphone.prepareToPlay (rate, 128);
    const auto latency = microphone.getLatencySamples();
    // 20 ms at 48 kHz. The checks below pair output i with input i - 960.
    ASSERT_EQ (latency, 960);

    const int length = (int)(6 * rate);
    auto input = testsignals::speechLikeTone (length, rate);
    const auto hiss = testsignals::noise (length, 0.01f, 31);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] += hiss[i];

    // Lengths in blocks between switches, used in turn: the first is 53 * 128 = 6784 samples. On
    // and off alternate, so the off stretches are 17, 29, 23 and 35 blocks.
    const int stretches[]{53, 17, 71, 29, 40, 23, 61, 35};
    std::vector<float> out (input);
    std::vector<std::pair<int, bool>> switches; // sample, on
    juce::MidiBuffer midi;
    bool on = true;
    // Whole blocks only; 288000 samples are exactly 2250 of them.
    for (int b = 0, next = 0, k = 0; (b + 1) * 128 <= length; ++b)
    {
        if (b == next)
        {
            on = k % 2 == 0;
            switches.push_back ({b * 128, on});
            next += stretches[k++ % 8];
        }
        float* channel = out.data() + b * 128;
        juce::AudioBuffer<float> piece (&channel, 1, 128);
        if (on)
            microphone.processBlock (piece, midi);
        else
            microphone.processBlockBypassed (piece, midi);
    }
    // An end marker that gives the last stretch its upper bound. Only its sample position is read.
    switches.push_back ({length, !on});

    for (size_t k = 0; k + 1 < switches.size(); ++k)
    {
        const auto [from, isOn] = switches[k];
        const auto to = switches[k + 1].first;
        SCOPED_TRACE ((isOn ? "on from sample " : "off from sample ") + std::to_string (from));
        // 1920 samples after the switch. The shortest off stretch is 17 blocks or 2176 samples, so
        // every one leaves at least 256 samples to compare.
        const auto settled = from + latency + 2 * 480; // the glide's frame, and the one after it

        if (!isOn)
        {
            int differing = 0;
            // Bit-exact audio is expected, so differing samples are counted without any tolerance;
            // one count also reports better than a failure per sample.
            for (int i = settled; i < to; ++i)
                differing += out[(size_t)i] != input[(size_t)(i - latency)] ? 1 : 0;
            EXPECT_EQ (differing, 0);
            continue;
        }

        // The first 20 ms after the switch are the input of 20 ms before: where that is a
        // syllable they follow it closely (audio from before the switch-off would not).
        double cross = 0, outEnergy = 0, inEnergy = 0;
        // Starting no earlier than latency keeps i - latency from going negative. For the stretch
        // from sample 0 the range is empty, its energy stays 0 and the check below is skipped.
        for (int i = juce::jmax (from, latency); i < juce::jmin (to, from + latency); ++i)
        {
            cross += (double)out[(size_t)i] * input[(size_t)(i - latency)];
            outEnergy += (double)out[(size_t)i] * out[(size_t)i];
            inEnergy += (double)input[(size_t)(i - latency)] * input[(size_t)(i - latency)];
        }
        // Also keeps the division away from silence: hiss alone adds up to only about 0.03 over
        // 960 samples. The correlation is normalised, so a change of level does not count against
        // it, only a different waveform.
        if (inEnergy > 1.0) // a syllable: where old audio would show
            EXPECT_GT (cross / std::sqrt (outEnergy * inEnergy), 0.95);
    }
}

TEST_F (ProductPluginsTest, StrongerSettingsRemoveMoreNoise)
{
    // Two users on two different slots, since the settings belong to a slot and one slot could not
    // hold both.
    DenoisePluginA gentle;
    DenoisePluginB strong;
    gentle.prepareToPlay (rate, block);
    strong.prepareToPlay (rate, block);
    for (int i : {6, 7})
    {
        denoiseInstanceA.getParameter (i)->setValue (0.1f);
        denoiseInstanceB.getParameter (i)->setValue (0.9f);
    }

    const int length = (int)(3 * rate);
    const auto noise = testsignals::noise (length, 0.05f, 11);
    const auto a = denoise (gentle, noise);
    const auto b = denoise (strong, noise);
    // Both got identical noise, so the outputs compare directly. The strong one must leave less
    // than a tenth of the power, 10 dB further down, over the second half, when both have had time
    // to learn.
    EXPECT_LT (testsignals::power (b.data(), length / 2, length),
               0.1 * testsignals::power (a.data(), length / 2, length));
}

} // namespace

TEST_F (ProductPluginsTest, HostedPluginsAllocateNothingPerBlock)
{
    // Goes through the slots directly, with no reducer object in between, so it is the hosted
    // plug-ins and the slot that are measured.
    for (auto* slot : {&eqInstance, &denoiseInstanceA})
    {
        slot->prepareToPlay (rate, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        buffer.clear();
        // Anything set up on the first blocks happens here, before counting starts. These passes
        // are all active, so the first switch to bypass is counted.
        for (int pass = 0; pass < 3; ++pass)
            slot->processBlock (buffer, midi);

        // Switching the plug-in's own bypass on and off now and then, as the microphone's switch does.
        const zeltest::ScopedAllocationCount allocations;
        // Passes 0 and 1 of every seven are bypassed and 2 to 6 are active, so 100 passes go into
        // bypass 15 times and the switching itself is covered in both directions.
        for (int pass = 0; pass < 100; ++pass)
            slot->processBlock (buffer, midi,
                                pass % 7 < 2 ? PluginSlot::Processing::bypassed : PluginSlot::Processing::active);
        EXPECT_EQ (allocations.count(), 0);
    }
}
