// The LV2 builds of our plug-ins as a Linux host sees them: the bundles in the build's LV2 folder
// (and nothing else) are listed by lv2info with their ports, and run through lilv as a host runs
// them they give what the same processors give in-process, parameters, smoothing and saved state
// included; jalv loads each.
#include "PluginTestSignals.h"
#include "dsp/VoiceNoiseReducer.h"
#include "equaliser/EqualiserProcessor.h"
#include "noise_reducer/NoiseReducerProcessor.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Lv2Host.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// Runs the built LV2 bundles through Lv2Effect and compares the equaliser and the noise reducer,
// sample by sample, with the same processor classes run by InProcess on a copy of the input.
// Signals are processed in place and addressed by block index, so successive run calls must carry
// on where the last one ended. Other tests judge the text printed by lv2ls, lv2info and jalv.
// LV2_PATH is set during static initialisation, before any test starts, so that lilv and the child
// processes see the same bundles.
constexpr double rate = 48000.0;
// 10 ms at 48 kHz. One second is exactly 100 blocks, so signals of whole seconds leave no partial
// block at the end.
constexpr int block = 480;
const std::string equaliserUri = "urn:zel-audio:lv2:equaliser";
const std::string reducerUri = "urn:zel-audio:lv2:noise-reducer";
const std::string effectsUri = "urn:zel-audio:lv2:voice-effects";

using zeltest::Lv2Effect;
using zeltest::Stereo;

/** The build's bundles and nothing else, for lilv here and the commands started. */
[[maybe_unused]] const bool builtBundlesOnly = [] { return setenv ("LV2_PATH", ZEL_TEST_BUILT_LV2, 1) == 0; }();

/** The same processor in-process, driven block by block as the LV2 wrapper drives it. */
class InProcess
{
public:
    // Keeps only a reference, so the processor must outlive this object. The rate and block size
    // are stored first because prepareToPlay does not set what getSampleRate() and getBlockSize()
    // return.
    explicit InProcess (juce::AudioProcessor& p) : processor (p)
    {
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
    }

    // Takes the value in the parameter's own units, such as dB or percent, and converts it to the
    // 0 to 1 scale that setValueNotifyingHost expects. An id that matches no parameter changes
    // nothing and reports nothing.
    void setParameter (const std::string& id, float value)
    {
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->getParameterID() == juce::String (id))
                    ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
    }

    // Processes the blocks from firstBlock up to but not including lastBlock, in place. Block 10
    // starts at sample 4800, and each channel must hold at least lastBlock * 480 samples.
    void run (Stereo& signal, int firstBlock, int lastBlock)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int b = firstBlock; b < lastBlock; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, signal[(size_t)ch].data() + b * block, block);
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (buffer.getReadPointer (ch), block, signal[(size_t)ch].begin() + b * block);
        }
    }

private:
    juce::AudioProcessor& processor;
};

// The tone is the same in both channels and starts at phase zero, while the noise is made
// separately for each channel.
Stereo toneAndNoise (int seconds, double frequency, float toneLevel, float noiseLevel)
{
    const auto length = (int)rate * seconds;
    Stereo signal{testsignals::noise (length, noiseLevel, 11), testsignals::noise (length, noiseLevel, 12)};
    for (auto& channel : signal)
        for (int i = 0; i < length; ++i)
            channel[(size_t)i] +=
                toneLevel * (float)std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate);
    return signal;
}

float largestDifference (const Stereo& a, const Stereo& b)
{
    float largest = 0.0f;
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < a[ch].size(); ++i)
            largest = std::max (largest, std::abs (a[ch][i] - b[ch][i]));
    return largest;
}

// The caller keeps start + length within the vector and length above zero. Summing in double keeps
// rounding small over a second of samples.
double rms (const std::vector<float>& x, size_t start, size_t length)
{
    double sum = 0.0;
    for (size_t i = start; i < start + length; ++i)
        sum += (double)x[i] * x[i];
    return std::sqrt (sum / (double)length);
}

// Error output is merged in, and in a pipeline the redirection applies to the last command. The
// exit status is dropped and a failed popen gives an empty string, so callers judge by the text
// alone.
std::string commandOutput (const std::string& command)
{
    std::string output;
    if (auto* pipe = popen ((command + " 2>&1").c_str(), "r"))
    {
        std::array<char, 4096> chunk;
        while (auto n = fread (chunk.data(), 1, chunk.size(), pipe))
            output.append (chunk.data(), n);
        pclose (pipe);
    }
    return output;
}

TEST (Lv2Builds, TheBuildsFolderHoldsOurThreePluginsWithTheirPorts)
{
    // Compared as a whole, so a missing bundle, a stray one or a warning on the error output fails
    // the test.
    EXPECT_EQ (commandOutput ("lv2ls"), equaliserUri + "\n" + reducerUri + "\n" + effectsUri + "\n");

    const struct
    {
        std::string uri, name;
    } plugins[] = {{equaliserUri, "ZEL EQ15"}, {reducerUri, "ZEL Voice Denoise"}, {effectsUri, "ZEL Voice Effects"}};

    for (const auto& p : plugins)
    {
        const auto info = commandOutput ("lv2info " + p.uri);
        EXPECT_NE (info.find ("Name:              " + p.name), std::string::npos) << info;
        for (const auto* port : {"audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2", "latency"})
            EXPECT_NE (info.find (std::string ("Symbol:      ") + port), std::string::npos) << p.uri << " " << port;
        EXPECT_NE (info.find ("http://lv2plug.in/ns/ext/state#interface"), std::string::npos) << p.uri;
    }
}

TEST (Lv2Builds, FlatEqualiserPassesTheSignalExactlyAfterItsLatency)
{
    Lv2Effect lv2Equaliser (equaliserUri, rate, block);
    ASSERT_TRUE (lv2Equaliser.loaded());
    const auto input = toneAndNoise (1, 440.0, 0.3f, 0.1f);
    auto output = input;
    lv2Equaliser.run (output, 0, (int)rate / block);

    // Read after the run, since an LV2 plug-in writes its output ports while it runs.
    const auto latency = (size_t)lv2Equaliser.latency();
    float largest = 0.0f;
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = latency; i < output[ch].size(); ++i)
            largest = std::max (largest, std::abs (output[ch][i] - input[ch][i - latency]));
    EXPECT_LT (largest, 1e-6f) << "latency " << latency;
}

TEST (Lv2Builds, EqualiserBandRaisesItsToneAndGlidesAsInProcess)
{
    Lv2Effect lv2Equaliser (equaliserUri, rate, block);
    ASSERT_TRUE (lv2Equaliser.loaded());
    EqualiserProcessor equaliser;
    InProcess local (equaliser);

    const auto input = toneAndNoise (2, 1000.0, 0.1f, 0.0f);
    auto viaLv2 = input, viaProcessor = input;
    // 200 blocks in all; the change comes after 10 of them, 100 ms into the signal.
    const int blocks = 2 * (int)rate / block, changeAt = 10;
    lv2Equaliser.run (viaLv2, 0, changeAt);
    local.run (viaProcessor, 0, changeAt);
    // Moved while playing, so the glide from 0 to +12 dB is compared too.
    lv2Equaliser.setParameter ("band7", 12.0f);
    local.setParameter ("band7", 12.0f);
    lv2Equaliser.run (viaLv2, changeAt, blocks);
    local.run (viaProcessor, changeAt, blocks);

    // Covers the whole signal, so a glide that started or moved differently in the plug-in would
    // show, not just a different final level.
    EXPECT_LT (largestDifference (viaLv2, viaProcessor), 1e-6f);
    // 48000 is both where the last second starts and how long it is. The band moved at sample
    // 4800, so the measurement begins 0.9 s later, with the glide done; +12 dB is a factor of
    // about 3.98.
    const auto lastSecond = (int)rate;
    const auto raised =
        testsignals::toDb (testsignals::amplitudeAt (viaLv2[0].data(), lastSecond, lastSecond, 1000.0, rate) /
                           testsignals::amplitudeAt (input[0].data(), lastSecond, lastSecond, 1000.0, rate));
    EXPECT_NEAR (raised, 12.0, 0.2);
}

TEST (Lv2Builds, NoiseReducerLowersStationaryNoiseByItsStrengthAsInProcess)
{
    Lv2Effect lv2Reducer (reducerUri, rate, block);
    ASSERT_TRUE (lv2Reducer.loaded());
    NoiseReducerProcessor reducer;
    InProcess local (reducer);

    constexpr float strengthPercent = 30.0f; // away from the default of 50 %
    lv2Reducer.setParameter ("strength", strengthPercent);
    local.setParameter ("strength", strengthPercent);
    const auto input = toneAndNoise (4, 1000.0, 0.0f, 0.05f);
    auto viaLv2 = input, viaProcessor = input;
    const int blocks = 4 * (int)rate / block;
    lv2Reducer.run (viaLv2, 0, blocks);
    local.run (viaProcessor, 0, blocks);

    EXPECT_LT (largestDifference (viaLv2, viaProcessor), 1e-6f);
    // Sample 144000: the first three seconds leave the reducer time to settle on the noise before
    // its depth is measured.
    const auto lastSecond = (size_t)(3 * rate);
    const auto lowered =
        testsignals::toDb (rms (viaLv2[0], lastSecond, (size_t)rate) / rms (input[0], lastSecond, (size_t)rate));
    // The setting is in percent while the function takes a fraction, so 30 becomes 0.3.
    EXPECT_NEAR (lowered, zeldsp::VoiceNoiseReducer::suppressionDbForStrength (strengthPercent / 100.0f), 2.0);
}

TEST (Lv2Builds, StateSavedThroughLv2StateRestoresTheSameSound)
{
    const struct
    {
        std::string uri, parameter;
        float value;
    } cases[] = {{equaliserUri, "band7", 9.0f}, {reducerUri, "strength", 90.0f}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.uri);
        const auto input = toneAndNoise (1, 1000.0, 0.1f, 0.05f);
        const int blocks = (int)rate / block;

        Lv2Effect original (c.uri, rate, block);
        ASSERT_TRUE (original.loaded());
        original.setParameter (c.parameter, c.value);
        auto warmUp = input;
        // An LV2 plug-in takes in its port values when it runs, so one block is processed before
        // the state is saved. It uses a copy, so the input stays unchanged for the comparison.
        original.run (warmUp, 0, 1);
        const auto document = original.saveState();
        ASSERT_FALSE (document.empty());

        // Three new instances with no audio behind them. The original has already processed a
        // block, so its output could not be compared from the first sample.
        Lv2Effect reference (c.uri, rate, block), restored (c.uri, rate, block), untouched (c.uri, rate, block);
        reference.setParameter (c.parameter, c.value);
        ASSERT_TRUE (restored.restoreState (document)) << document;
        auto viaReference = input, viaRestored = input, viaUntouched = input;
        reference.run (viaReference, 0, blocks);
        restored.run (viaRestored, 0, blocks);
        untouched.run (viaUntouched, 0, blocks);

        EXPECT_LT (largestDifference (viaRestored, viaReference), 1e-6f);
        // Shows that the parameter does change the sound; without this, a restore that did nothing
        // could still pass the check above.
        EXPECT_GT (largestDifference (viaUntouched, viaReference), 1e-3f);
    }
}

TEST (Lv2Builds, TheirAudioThreadAllocatesNothingWhileParametersMove)
{
    const struct
    {
        std::string uri, parameter;
        float low, high;
    } cases[] = {{equaliserUri, "band3", -12.0f, 12.0f}, {reducerUri, "strength", 0.0f, 100.0f}};

    for (const auto& c : cases)
    {
        Lv2Effect effect (c.uri, rate, block);
        ASSERT_TRUE (effect.loaded()) << c.uri;
        auto signal = toneAndNoise (1, 1000.0, 0.1f, 0.05f);
        // Runs before counting starts, so anything allocated only in the first blocks is left out.
        effect.run (signal, 0, 3);

        long allocations = 0;
        for (int round = 0; round < 9; ++round)
        {
            effect.setParameter (c.parameter, round % 2 == 0 ? c.high : c.low);
            // Only the processing is counted; the parameter is set outside the lambda. Each round
            // takes the next ten blocks: round 0 runs 3 to 12 and round 8 runs 83 to 92, within
            // the signal's 100.
            allocations += zeltest::countAllocations ([&] { effect.run (signal, 3 + round * 10, 13 + round * 10); });
        }
        EXPECT_EQ (allocations, 0) << c.uri;
    }
}

TEST (Lv2Builds, VoiceEffectsRunWithTheirDefaults)
{
    Lv2Effect effects (effectsUri, rate, block);
    ASSERT_TRUE (effects.loaded());
    auto signal = toneAndNoise (1, 300.0, 0.3f, 0.0f);
    effects.run (signal, 0, (int)rate / block);
    for (const auto& channel : signal)
        for (auto v : channel)
            ASSERT_TRUE (std::isfinite (v));
    // Measures the second half, from sample 24000. A 0.3 sine has an RMS of about 0.21, so the
    // limit only rules out near silence and does not fix a level.
    EXPECT_GT (rms (signal[0], (size_t)rate / 2, (size_t)rate / 2), 0.01);
}

TEST (Lv2Builds, JalvLoadsEachHeadlessOnAPrivateJackServer)
{
    // jalv plays through JACK: a dummy-driver server of this test's own, gone at the end.
    const auto server = "zel-lv2-test-" + std::to_string (getpid());
    const auto log = std::filesystem::temp_directory_path() / (server + ".log");
    const auto jackd =
        zeltest::startChild ({"/usr/bin/jackd", "-r", "-n", server, "-d", "dummy", "-r", "48000", "-p", "480"}, log,
                             {"JACK_NO_AUDIO_RESERVATION=1"});
    // Must stop the test here: the kill at the end would otherwise get a pid of zero or below,
    // which addresses a group of processes instead of one child.
    ASSERT_GT (jackd, 0);
    // Gives the server up to 10 s to come up before the first jalv connects. The text is kept only
    // for the failure message.
    const auto waited = commandOutput ("jack_wait -w -t 10 -s " + server);

    for (const auto& uri : {equaliserUri, reducerUri, effectsUri})
    {
        // With its input closed after a second of running, jalv's console ends it.
        const auto output = commandOutput ("sleep 1 | JACK_DEFAULT_SERVER=" + server + " jalv -n zeltest " + uri);
        // Expectations, not assertions: an assertion would leave the test at once and skip the
        // shutdown of the server below.
        EXPECT_NE (output.find ("JACK Name:    zeltest"), std::string::npos) << waited << output;
        EXPECT_EQ (output.find ("error"), std::string::npos) << output;
    }

    kill (jackd, SIGTERM);
    // Reaps the child and makes sure it has ended before its log is removed.
    waitpid (jackd, nullptr, 0);
    std::filesystem::remove (log);
}

} // namespace
