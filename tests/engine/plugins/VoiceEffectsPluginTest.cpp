// The voice-effects plug-in as a host sees it: loaded from the bundle the build put into "vst"
// through JUCE's VST3 hosting, set by the host's normalised values, measured on a voice-like tone.
#include "PluginTestSignals.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/PumpUntil.h"
#include "voice_effects/VoiceEffectParameters.h"
#include "voice_effects/VoiceEffectPresets.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480; // 10 ms
constexpr double f0 = 150.0;

std::unique_ptr<juce::AudioPluginInstance> loadVoiceEffects()
{
    const auto bundle = juce::File (ZEL_TEST_BUILT_VST).getChildFile ("ZEL Voice Effects.vst3");
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
        return {};
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found.getFirst(), rate, block, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

/** A sung vowel: 40 harmonics of 150 Hz, shaped by two formant peaks (700 and 1200 Hz). */
std::vector<float> voice (int length)
{
    std::vector<float> x ((size_t)length);
    for (int h = 1; h <= 40; ++h)
    {
        const auto f = h * f0;
        const auto envelope = 1.0 / h + 0.6 * std::exp (-std::pow ((f - 700.0) / 150.0, 2.0)) +
                              0.3 * std::exp (-std::pow ((f - 1200.0) / 200.0, 2.0));
        const auto w = 2.0 * juce::MathConstants<double>::pi * f / rate;
        for (int i = 0; i < length; ++i)
            x[(size_t)i] += (float)(0.08 * envelope * std::sin (w * i + h));
    }
    return x;
}

/** The same vowel for the first `onSeconds`, then silence. */
std::vector<float> burst (int length, double onSeconds)
{
    auto x = voice (length);
    const auto on = (int)(onSeconds * rate);
    for (int i = on; i < length; ++i)
        x[(size_t)i] = 0.0f;
    for (int i = 0; i < 240; ++i) // 5 ms fades, so the ends are no clicks
    {
        x[(size_t)i] *= (float)i / 240.0f;
        x[(size_t)(on - 1 - i)] *= (float)i / 240.0f;
    }
    return x;
}

/** The fundamental by autocorrelation: the first lag (60..600 Hz) whose normalised correlation
    comes within 10 % of the best, refined between neighbouring lags. */
double pitchHz (const std::vector<float>& x, int from, int to)
{
    const auto minLag = (int)(rate / 600.0), maxLag = (int)(rate / 60.0);
    std::vector<double> r ((size_t)maxLag + 2);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double c = 0, e1 = 0, e2 = 0;
        for (int i = from; i < to - lag; ++i)
        {
            c += (double)x[(size_t)i] * x[(size_t)(i + lag)];
            e1 += (double)x[(size_t)i] * x[(size_t)i];
            e2 += (double)x[(size_t)(i + lag)] * x[(size_t)(i + lag)];
        }
        r[(size_t)lag] = c / std::sqrt (e1 * e2 + 1e-30);
    }
    double best = 0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max (best, r[(size_t)lag]);
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (r[(size_t)lag] >= 0.9 * best && r[(size_t)lag] >= r[(size_t)lag - 1] &&
            r[(size_t)lag] >= r[(size_t)lag + 1])
        {
            const auto a = r[(size_t)lag - 1], b = r[(size_t)lag], c = r[(size_t)lag + 1];
            const auto denominator = a - 2 * b + c;
            const auto offset = denominator != 0 ? 0.5 * (a - c) / denominator : 0.0;
            return rate / (lag + offset);
        }
    return 0.0;
}

double rms (const std::vector<float>& x, int from, int to)
{
    return std::sqrt (testsignals::power (x.data(), from, to) / (to - from));
}

/** The largest step between neighbouring samples in [from, to): a click stands out as a step far
    above the signal's own. */
double largestStep (const std::vector<float>& x, int from, int to)
{
    double largest = 0;
    for (int i = std::max (from, 1); i < to; ++i)
        largest = std::max (largest, (double)std::abs (x[(size_t)i] - x[(size_t)i - 1]));
    return largest;
}

class VoiceEffectsPlugin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = loadVoiceEffects();
        ASSERT_NE (plugin, nullptr) << "the build puts \"ZEL Voice Effects.vst3\" into " << ZEL_TEST_BUILT_VST;
        // Offline, the pitch shifter's worker keeps up with blocks that come faster than real time.
        plugin->setNonRealtime (true);
        plugin->setPlayConfigDetails (1, 1, rate, block);
        plugin->prepareToPlay (rate, block);
        latency = plugin->getLatencySamples();
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    void set (const voiceeffects::NormalisedValues& values)
    {
        for (size_t i = 0; i < values.size(); ++i)
            plugin->getParameters()[(int)i]->setValue (values[i]);
    }

    void set (const zeldsp::VoiceEffectSettings& settings) { set (voiceeffects::toNormalised (settings)); }

    void process (std::vector<float>& x, size_t start, size_t length)
    {
        juce::MidiBuffer midi;
        for (const auto end = std::min (x.size(), start + length); start < end; start += block)
        {
            float* channel = x.data() + start;
            juce::AudioBuffer<float> piece (&channel, 1, (int)std::min ((size_t)block, end - start));
            plugin->processBlock (piece, midi);
        }
    }

    /** Starts afresh at the values set, as a host does after loading a preset: the processor hears
        of them with a block, then the host prepares it again and reads its latency. */
    void restart()
    {
        std::vector<float> silence (block, 0.0f);
        process (silence, 0, block);
        plugin->releaseResources();
        plugin->prepareToPlay (rate, block);
        latency = plugin->getLatencySamples();
    }

    /** Runs a mono signal through the plug-in from a fresh start at the values set, in 10 ms blocks. */
    std::vector<float> run (const std::vector<float>& input)
    {
        restart();
        std::vector<float> x (input);
        process (x, 0, x.size());
        return x;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    int latency = 0;
};

//==============================================================================
TEST_F (VoiceEffectsPlugin, ListsItsParametersWithNamesAndRangesAUserUnderstands)
{
    struct Expected
    {
        const char* name;
        float normalised;
        const char* text;
    };
    const std::array<Expected, voiceeffects::numParameters> expected{{
        {"Pitch", 0.75f, "6.0 semitones"},
        {"Formant Shift", 0.25f, "-6.0 semitones"},
        {"Low Cut", 0.0f, "20 Hz"},
        {"High Cut", 1.0f, "20000 Hz"},
        {"Drive", 0.5f, "18.0 dB"},
        {"Saturation Mix", 0.5f, "50 %"},
        {"Echo Time", 1.0f, "1000 ms"},
        {"Echo Feedback", 1.0f, "90 %"},
        {"Echo Mix", 0.25f, "25 %"},
        {"Reverb Size", 0.5f, "50 %"},
        {"Reverb Mix", 0.0f, "0 %"},
        {"Robot Frequency", 0.0f, "20 Hz"},
        {"Robot Mix", 1.0f, "100 %"},
        {"Output Gain", 0.5f, "0.0 dB"},
        {"Bypass", 1.0f, "On"},
    }};

    const auto& parameters = plugin->getParameters();
    ASSERT_EQ (parameters.size(), voiceeffects::numParameters);
    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& e = expected[(size_t)i];
        EXPECT_EQ (parameters[i]->getName (64), e.name);
        EXPECT_EQ (parameters[i]->getText (e.normalised, 64), e.text) << e.name;
    }

    // Untouched, the plug-in is a plain voice with bypass off.
    const auto neutral = voiceeffects::toNormalised (zeldsp::VoiceEffectSettings{});
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_EQ (parameters[i]->getValue(), neutral[(size_t)i]) << parameters[i]->getName (64);
    EXPECT_EQ (latency, 0) << "a plain voice is not held back";
}

TEST_F (VoiceEffectsPlugin, StateRestoresEveryValueExactlyInAnotherInstance)
{
    juce::Random random (5);
    std::array<float, voiceeffects::numParameters> set{};
    for (size_t i = 0; i < set.size(); ++i)
    {
        set[i] = i == voiceeffects::bypass ? 1.0f : random.nextFloat();
        plugin->getParameters()[(int)i]->setValue (set[i]);
    }
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    auto other = loadVoiceEffects();
    ASSERT_NE (other, nullptr);
    other->setStateInformation (state.getData(), (int)state.getSize());
    for (size_t i = 0; i < set.size(); ++i)
        EXPECT_EQ (other->getParameters()[(int)i]->getValue(), set[i]) << i;
}

/** The plug-in's own state block inside the state the VST3 hosting hands out. */
juce::MemoryBlock componentBlockOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock block;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int)hostState.getSize()))
        if (const auto* component = xml->getChildByName ("IComponent"))
            block.fromBase64Encoding (component->getAllSubText());
    return block;
}

/** Host state that hands the plug-in exactly these bytes. */
juce::MemoryBlock hostStateWithComponentBlock (const juce::MemoryBlock& block)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (block.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    return hostState;
}

TEST_F (VoiceEffectsPlugin, HostileStateBlocksChangeNothing)
{
    set (voiceeffects::voiceEffectPresets()[7].settings);
    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    const auto whole = componentBlockOf (hostState);
    constexpr size_t ours = 16 + 4 * voiceeffects::numParameters; // the client appends its own data
    ASSERT_GE (whole.getSize(), ours);
    const juce::MemoryBlock good (whole.getData(), ours);
    ASSERT_EQ (std::memcmp (good.getData(), "ZSTSZVF1", 8), 0);

    auto withWord = [&] (size_t offset, uint32_t value)
    {
        juce::MemoryBlock b (good);
        for (size_t i = 0; i < 4; ++i)
            b[offset + i] = (char)((value >> (8 * i)) & 0xFF);
        return b;
    };
    const std::vector<std::pair<const char*, juce::MemoryBlock>> hostile{
        {"empty", juce::MemoryBlock()},
        {"short", juce::MemoryBlock (good.getData(), 10)},
        {"header only", juce::MemoryBlock (good.getData(), 16)},
        {"truncated values", juce::MemoryBlock (good.getData(), good.getSize() - 2)},
        {"wrong version", withWord (8, 2)},
        {"another plug-in's", withWord (4, 0x3151455A)},
        {"absurd count", withWord (12, 0xFFFFFFF0u)},
        {"count past the end", withWord (12, 40)},
        {"a value out of range", withWord (16, 0x40000000u)}, // 2.0f
        {"a value not a number", withWord (20, 0x7FC00000u)},
    };

    // A different setting is current; no hostile block may move it.
    set (voiceeffects::voiceEffectPresets()[9].settings);
    std::vector<float> before;
    for (auto* p : plugin->getParameters())
        before.push_back (p->getValue());

    for (const auto& [what, block] : hostile)
    {
        const auto state = hostStateWithComponentBlock (block);
        plugin->setStateInformation (state.getData(), (int)state.getSize());
        for (int i = 0; i < plugin->getParameters().size(); ++i)
            EXPECT_EQ (plugin->getParameters()[i]->getValue(), before[(size_t)i]) << what << ", parameter " << i;
    }

    // The same path with the good block does restore it.
    const auto state = hostStateWithComponentBlock (good);
    plugin->setStateInformation (state.getData(), (int)state.getSize());
    EXPECT_EQ (plugin->getParameters()[voiceeffects::pitch]->getValue(),
               voiceeffects::toNormalised (voiceeffects::voiceEffectPresets()[7].settings)[voiceeffects::pitch]);
}

TEST_F (VoiceEffectsPlugin, AllocatesNothingPerBlockInAnyPresetOrWhileSwitching)
{
    // Prepared without a shifter (the first shift asks for one) and with one.
    for (const auto* prepared : {"PlainVoice", "MaleToFemale"})
    {
        SCOPED_TRACE (prepared);
        plugin->releaseResources();
        plugin->setPlayConfigDetails (2, 2, rate, block);
        plugin->prepareToPlay (rate, block);
        set (voiceeffects::findVoiceEffectPreset (prepared)->settings);

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        juce::Random random (3);
        auto fill = [&]
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (ch, i, 0.1f * (2.0f * random.nextFloat() - 1.0f));
        };
        fill();
        plugin->processBlock (buffer, midi);
        plugin->releaseResources();
        plugin->prepareToPlay (rate, block);
        for (int pass = 0; pass < 5; ++pass)
        {
            fill();
            plugin->processBlock (buffer, midi);
        }

        const zeltest::ScopedAllocationCount allocations;
        for (const auto& preset : voiceeffects::voiceEffectPresets())
        {
            set (preset.settings);
            for (int pass = 0; pass < 30; ++pass)
            {
                fill();
                // Blocks shorter than prepared are the host's right.
                juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), 2, 0, pass % 3 == 2 ? 123 : block);
                plugin->processBlock (piece, midi);
            }
        }
        EXPECT_EQ (allocations.count(), 0);
    }
}

TEST_F (VoiceEffectsPlugin, BypassedTheVoicePassesUnchangedAfterTheLatency)
{
    set (voiceeffects::voiceEffectPresets()[10].settings);
    plugin->getParameters()[voiceeffects::bypass]->setValue (1.0f);
    const auto input = voice ((int)(0.5 * rate));
    const auto output = run (input);
    EXPECT_GT (latency, 0) << "a shift waits behind the bypass, at its latency";
    double worst = 0;
    for (size_t i = 0; i + (size_t)latency < input.size(); ++i)
        worst = std::max (worst, (double)std::abs (output[i + (size_t)latency] - input[i]));
    EXPECT_LT (worst, 1.0e-6);
}

TEST_F (VoiceEffectsPlugin, SwitchingEffectsWhileTheVoiceRunsKeepsTheLatency)
{
    // One stream: a changer, another changer, then the plain voice. Each takes over within a
    // few tenths of a second, and the plain voice is again the input, exactly, one latency later.
    const std::array<std::pair<const char*, double>, 3> sequence{
        {{"Minion", 0.6}, {"FemaleToMale", 0.8}, {"PlainVoice", 0.6}}};
    const auto input = voice ((int)(2.0 * rate));
    auto output = input;
    set (voiceeffects::findVoiceEffectPreset ("Minion")->settings);
    restart();
    const auto prepared = latency;
    ASSERT_GT (prepared, 0);
    size_t start = 0;
    std::vector<size_t> starts;
    for (const auto& [id, seconds] : sequence)
    {
        set (voiceeffects::findVoiceEffectPreset (id)->settings);
        starts.push_back (start);
        process (output, start, (size_t)(seconds * rate));
        start += (size_t)(seconds * rate);
    }
    EXPECT_EQ (plugin->getLatencySamples(), prepared);

    // The second changer's pitch, measured in the last 0.3 s of its stretch.
    const auto lowered = pitchHz (output, (int)starts[2] - (int)(0.3 * rate), (int)starts[2]);
    EXPECT_NEAR (12.0 * std::log2 (lowered / f0), -5.0, 1.0);

    double worst = 0;
    for (auto i = starts[2] + (size_t)latency + (size_t)(0.2 * rate); i < start; ++i)
        worst = std::max (worst, (double)std::abs (output[i] - input[i - (size_t)latency]));
    EXPECT_LT (worst, 1.0e-6);
}

TEST_F (VoiceEffectsPlugin, AShiftTurnedOnLaterRaisesTheLatencyOnceWithoutAGap)
{
    // Prepared as a plain voice, then a shift by automation: the plain voice plays on until the
    // shifter is ready and its output is due, then crossfades into it; the host hears of the
    // new latency. A fresh start at that shift has the same latency.
    ASSERT_EQ (latency, 0);
    const auto input = voice ((int)(4.0 * rate));
    auto output = input;
    set (voiceeffects::findVoiceEffectPreset ("Minion")->settings);
    size_t done = 0;
    ASSERT_TRUE (zeltest::pumpUntil (
        [&]
        {
            if (done + block > input.size())
                return true;
            process (output, done, block);
            done += block;
            return plugin->getLatencySamples() > 0;
        },
        20));
    ASSERT_LT (done + (size_t)(1.5 * rate), input.size()) << "the shifter came too late for the test";
    process (output, done, input.size() - done);
    const auto raised = plugin->getLatencySamples();

    // No gap: every 10 ms of the output carries the voice.
    const auto level = rms (input, 0, (int)input.size());
    for (int at = 0; at + block <= (int)output.size(); at += block)
        ASSERT_GT (rms (output, at, at + block), 0.3 * level) << "a gap at " << at / rate << " s";
    const auto end = (int)output.size();
    EXPECT_NEAR (12.0 * std::log2 (pitchHz (output, end - (int)(0.3 * rate), end) / f0), 10.0, 1.0);

    restart();
    EXPECT_EQ (latency, raised);
    // Back to the plain voice, a fresh start drops the shifter and its latency again.
    set (zeldsp::VoiceEffectSettings{});
    restart();
    EXPECT_EQ (latency, 0);
}

TEST_F (VoiceEffectsPlugin, FormantShiftMovesTheVowelAndKeepsThePitch)
{
    // Six semitones move the vowel's spectral centre of gravity (over its harmonics) by about
    // half an octave, up or down, while the fundamental stays.
    const int length = (int)(1.5 * rate);
    const auto input = voice (length);
    const int from = latency + (int)(0.5 * rate), to = latency + (int)(1.4 * rate);
    auto centroid = [&] (const std::vector<float>& x, int a, int b)
    {
        double weighted = 0, total = 0;
        for (int h = 1; h <= 30; ++h)
        {
            const auto level = std::pow (testsignals::amplitudeAt (x.data(), a, b - a, h * f0, rate), 2.0);
            weighted += h * f0 * level;
            total += level;
        }
        return weighted / total;
    };
    const auto original = centroid (input, from - latency, to - latency);

    for (const auto& [semitones, least, most] : {std::tuple{6.0f, 1.25, 1.6}, std::tuple{-6.0f, 0.6, 0.8}})
    {
        zeldsp::VoiceEffectSettings settings;
        settings.formantSemitones = semitones;
        set (settings);
        const auto output = run (input);
        const auto moved = centroid (output, from, to) / original;
        EXPECT_GE (moved, least) << semitones;
        EXPECT_LE (moved, most) << semitones;
        EXPECT_NEAR (12.0 * std::log2 (pitchHz (output, from, to) / f0), 0.0, 0.3) << semitones;
    }
}

TEST_F (VoiceEffectsPlugin, AMicrophoneInBothChannelsComesOutAsInOne)
{
    // The engine may hand the microphone over as a stereo pair of equal channels.
    set (voiceeffects::findVoiceEffectPreset ("MaleToFemale")->settings);
    const auto input = voice ((int)(1.0 * rate));
    const auto mono = run (input);
    const auto monoLatency = latency;

    plugin->releaseResources();
    plugin->setPlayConfigDetails (2, 2, rate, block);
    plugin->prepareToPlay (rate, block);
    ASSERT_EQ (plugin->getLatencySamples(), monoLatency);
    auto left = input, right = input;
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += block)
    {
        std::array<float*, 2> channels{left.data() + start, right.data() + start};
        juce::AudioBuffer<float> piece (channels.data(), 2, block);
        plugin->processBlock (piece, midi);
    }

    double worst = 0;
    for (size_t i = 0; i < input.size(); ++i)
        worst = std::max ({worst, (double)std::abs (left[i] - mono[i]), (double)std::abs (right[i] - mono[i])});
    EXPECT_LT (worst, 1.0e-6);
}

TEST_F (VoiceEffectsPlugin, ControlsGlideWithoutClicks)
{
    // A steady low tone, whose own steps between neighbouring samples are small; after 1.2 s one
    // control moves. Around the move no step may be more than twice the largest of the signal's
    // own before and after (a jump of gain, of the echo's read position or from the effect to
    // the plain voice stands out many times over).
    using Settings = zeldsp::VoiceEffectSettings;
    struct Move
    {
        const char* what;
        Settings from, to;
        bool bypassTo = false;
    };
    auto with = [] (auto change)
    {
        Settings s;
        change (s);
        return s;
    };
    const auto echoing = with ([] (Settings& s) { s.echoMix = 0.8f, s.echoFeedback = 0.5f; });
    const auto driven = with ([] (Settings& s) { s.driveDb = 24.0f; });
    const std::vector<Move> moves{
        {"output gain", with ([] (Settings& s) { s.outputGainDb = -18.0f; }),
         with ([] (Settings& s) { s.outputGainDb = 18.0f; })},
        {"robot mix", {}, with ([] (Settings& s) { s.robotMix = 1.0f; })},
        {"saturation mix", driven, with ([] (Settings& s) { s.driveDb = 24.0f, s.saturationMix = 1.0f; })},
        {"echo mix", {}, echoing},
        {"echo time", echoing,
         with ([] (Settings& s) { s.echoMix = 0.8f, s.echoFeedback = 0.5f, s.echoTimeMs = 900.0f; })},
        {"reverb mix", {}, with ([] (Settings& s) { s.reverbMix = 1.0f; })},
        {"low cut", {}, with ([] (Settings& s) { s.lowCutHz = 1000.0f; })},
        {"high cut", {}, with ([] (Settings& s) { s.highCutHz = 1000.0f; })},
        {"bypass", voiceeffects::findVoiceEffectPreset ("Telephone")->settings,
         voiceeffects::findVoiceEffectPreset ("Telephone")->settings, true},
    };

    const auto length = (int)(2.0 * rate), moveAt = (int)(1.2 * rate);
    std::vector<float> input ((size_t)length);
    for (int i = 0; i < length; ++i) // 97 Hz: far from a zero crossing when the control moves
        input[(size_t)i] = 0.3f * (float)std::sin (2.0 * juce::MathConstants<double>::pi * 97.0 * i / rate);
    for (const auto& move : moves)
    {
        set (move.from);
        plugin->getParameters()[voiceeffects::bypass]->setValue (0.0f);
        auto x = input;
        restart();
        process (x, 0, (size_t)moveAt);
        set (move.to);
        plugin->getParameters()[voiceeffects::bypass]->setValue (move.bypassTo ? 1.0f : 0.0f);
        process (x, (size_t)moveAt, (size_t)(length - moveAt));

        const auto before = largestStep (x, moveAt - (int)(0.2 * rate), moveAt);
        const auto after = largestStep (x, length - (int)(0.3 * rate), length);
        const auto around = largestStep (x, moveAt, moveAt + (int)(0.1 * rate));
        EXPECT_LE (around, 2.0 * std::max (before, after)) << move.what;
    }
}

//==============================================================================
/** What one of the thirteen voice effects must measurably do. Ranges are what the name asks
    for, not the preset's own numbers. */
struct EffectCase
{
    const char* id;
    bool unchanged = false;                               // the voice passes exactly, only later
    std::optional<std::pair<double, double>> semitones{}; // pitch moved within this range
    bool telephoneBand = false;                           // below 300 Hz and above 3.4 kHz removed
    std::optional<std::pair<double, double>> echoMs{};    // a delayed copy within this range
    std::optional<double> ringHz{};                       // ring-modulator sidebands at harmonic +- this
    bool reverbTail = false;                              // the voice rings on after it stops
    bool pressed = false;                                 // loud and soft pressed towards one level
};

std::ostream& operator<< (std::ostream& s, const EffectCase& c)
{
    return s << c.id;
}

class VoiceEffectPresets : public VoiceEffectsPlugin, public ::testing::WithParamInterface<EffectCase>
{
};

TEST_P (VoiceEffectPresets, DoWhatTheirNamesSay)
{
    const auto& c = GetParam();
    const auto* preset = voiceeffects::findVoiceEffectPreset (c.id);
    ASSERT_NE (preset, nullptr);
    set (preset->settings);

    const int length = (int)(1.5 * rate);
    const auto input = voice (length);
    const auto output = run (input);
    const int from = latency + (int)(0.5 * rate), to = latency + (int)(1.4 * rate);
    ASSERT_LE (to, length);

    // Held back only by a pitch shifter, and then by at most 50 ms.
    if (preset->settings.pitchSemitones != 0.0f || preset->settings.formantSemitones != 0.0f)
    {
        EXPECT_GT (latency, 0);
        EXPECT_LE (latency, (int)(0.05 * rate));
    }
    else
    {
        EXPECT_EQ (latency, 0);
    }

    if (c.unchanged)
    {
        double worst = 0;
        for (int i = 0; i + latency < length; ++i)
            worst = std::max (worst, (double)std::abs (output[(size_t)(i + latency)] - input[(size_t)i]));
        EXPECT_LT (worst, 1.0e-6);
    }

    if (c.semitones)
    {
        // With a ring modulator the shifted voice is measured alone: the sidebands are its own test.
        auto alone = preset->settings;
        alone.robotMix = 0.0f;
        set (alone);
        const auto shifted = c.ringHz ? run (input) : output;
        set (preset->settings);
        const auto moved = 12.0 * std::log2 (pitchHz (shifted, from, to) / f0);
        EXPECT_GE (moved, c.semitones->first);
        EXPECT_LE (moved, c.semitones->second);
    }

    if (c.telephoneBand)
        for (const auto& [hz, mostDb, leastDb] : {std::tuple{150.0, -20.0, -200.0}, std::tuple{1050.0, 6.0, -6.0},
                                                  std::tuple{2400.0, 6.0, -6.0}, std::tuple{5400.0, -20.0, -200.0}})
        {
            const auto gain = testsignals::toDb (testsignals::amplitudeAt (output.data(), from, to - from, hz, rate) /
                                                 testsignals::amplitudeAt (input.data(), from, to - from, hz, rate));
            EXPECT_LE (gain, mostDb) << hz << " Hz";
            EXPECT_GE (gain, leastDb) << hz << " Hz";
        }

    if (c.ringHz)
    {
        // The modulator on the unshifted voice, against the same without it: a sideband of the
        // fundamental. (A shifted voice is smeared between its harmonics by the shifter's short
        // window, which would blur the comparison; the shift has its own check above.)
        auto with = preset->settings;
        with.pitchSemitones = with.formantSemitones = 0.0f;
        auto without = with;
        without.robotMix = 0.0f;
        set (with);
        const auto modulated = run (input);
        set (without);
        const auto reference = run (input);
        set (preset->settings);
        const auto sideband = f0 + *c.ringHz;
        EXPECT_GT (testsignals::toDb (testsignals::amplitudeAt (modulated.data(), from, to - from, sideband, rate) /
                                      testsignals::amplitudeAt (reference.data(), from, to - from, sideband, rate)),
                   12.0)
            << sideband << " Hz";
    }

    if (c.echoMs || c.reverbTail)
    {
        // A 100 ms syllable: what follows it is echo and reverb alone.
        const auto syllable = burst (length, 0.1);
        const auto out = run (syllable);
        const auto direct = rms (out, latency, latency + (int)(0.1 * rate));
        if (c.echoMs)
        {
            // The strongest 100 ms stretch after the syllable lies where the name's echo is due.
            double best = 0;
            int bestAt = 0;
            for (int at = latency + (int)(0.12 * rate); at < latency + (int)(0.6 * rate); at += 48)
                if (const auto level = rms (out, at, at + (int)(0.1 * rate)); level > best)
                    best = level, bestAt = at;
            const auto delayMs = (bestAt - latency) * 1000.0 / rate;
            EXPECT_GE (delayMs, c.echoMs->first);
            EXPECT_LE (delayMs, c.echoMs->second);
            EXPECT_GT (testsignals::toDb (best / direct), -26.0);
        }
        if (c.reverbTail)
        {
            const auto tail = rms (out, latency + (int)(0.4 * rate), latency + (int)(0.7 * rate));
            EXPECT_GT (testsignals::toDb (tail / direct), -40.0);
        }
    }

    if (c.pressed)
    {
        // A voice 20 dB softer comes out much less than 20 dB softer (before any echo is back).
        std::vector<float> soft (input);
        for (auto& v : soft)
            v *= 0.1f;
        const auto softOut = run (soft);
        const auto a = latency + (int)(0.02 * rate), b = latency + (int)(0.1 * rate);
        EXPECT_LT (testsignals::toDb (rms (output, a, b) / rms (softOut, a, b)), 14.0);
    }
}

using Range = std::pair<double, double>;

// clang-format off
INSTANTIATE_TEST_SUITE_P (Thirteen, VoiceEffectPresets, ::testing::Values (
    EffectCase{.id = "PlainVoice", .unchanged = true},
    EffectCase{.id = "SingingHost", .semitones = Range{-0.3, 0.3}, .echoMs = Range{100, 250}, .reverbTail = true},
    EffectCase{.id = "SingingElectronic", .echoMs = Range{80, 250}, .ringHz = 220.0, .reverbTail = true},
    EffectCase{.id = "DeepMagnetic", .semitones = Range{-4.5, -1.5}},
    EffectCase{.id = "StrongElectronic", .echoMs = Range{80, 300}, .ringHz = 440.0},
    EffectCase{.id = "ShoutingMc", .echoMs = Range{120, 350}, .pressed = true},
    EffectCase{.id = "YoungerVoice", .semitones = Range{1.0, 3.0}},
    EffectCase{.id = "MaleToFemale", .semitones = Range{4.0, 7.0}},
    EffectCase{.id = "FemaleToMale", .semitones = Range{-7.0, -4.0}},
    EffectCase{.id = "Telephone", .telephoneBand = true},
    EffectCase{.id = "Monster", .semitones = Range{-12.0, -6.0}, .ringHz = 45.0},
    EffectCase{.id = "Minion", .semitones = Range{8.0, 12.0}},
    EffectCase{.id = "MagicVoice", .semitones = Range{2.0, 4.0}, .echoMs = Range{150, 400}, .ringHz = 90.0}),
    [] (const auto& info) { return std::string (info.param.id); });
// clang-format on

TEST (VoiceEffectPresetTable, HoldsTheThirteenEffectsOfTheMicrophonePageInItsOrder)
{
    const char* expected[] = {"原声/纯原声",   "唱歌/唱歌主持",   "唱歌/唱歌电音", "唱歌/低音磁性", "唱歌/强烈电音",
                              "唱歌/压声喊麦", "唱歌/变年轻一点", "变声/男变女",   "变声/女变男",   "变声/电话效果",
                              "变声/怪兽",     "变声/小黄人",     "变声/魔音效果"};
    const auto presets = voiceeffects::voiceEffectPresets();
    ASSERT_EQ (presets.size(), std::size (expected));
    for (size_t i = 0; i < presets.size(); ++i)
        EXPECT_EQ (std::string (presets[i].category) + "/" + presets[i].displayName, expected[i]) << presets[i].id;

    // Every preset is reachable through the host's values, exactly as set.
    for (const auto& preset : presets)
        for (size_t i = 0; i < voiceeffects::numParameters - 1; ++i)
        {
            const auto& d = voiceeffects::parameterDefinitions[i];
            const auto value = preset.settings.*d.field;
            const auto back = voiceeffects::fromNormalised (voiceeffects::toNormalised (preset.settings)).*d.field;
            EXPECT_NEAR (back, value, 1.0e-4f * std::max (1.0f, std::abs (value))) << preset.id << " " << d.id;
            EXPECT_GE (value / d.scale, d.minimum) << preset.id << " " << d.id;
            EXPECT_LE (value / d.scale, d.maximum) << preset.id << " " << d.id;
        }
}

} // namespace
