// The LV2 builds of our plug-ins as a Linux host sees them: the bundles in the build's LV2 folder
// (and nothing else) are listed by lv2info with their ports, and run through lilv as a host runs
// them they give what the same processors give in-process, parameters, smoothing and saved state
// included; jalv loads each.
#include "PluginTestSignals.h"
#include "equaliser/EqualiserProcessor.h"
#include "noise_reducer/NoiseReducerProcessor.h"

#include "dsp/VoiceNoiseReducer.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
// The LV2 headers found first are the framework's copy, which trips this warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480;
const std::string equaliserUri = "urn:zel-audio:lv2:equaliser";
const std::string reducerUri = "urn:zel-audio:lv2:noise-reducer";
const std::string effectsUri = "urn:zel-audio:lv2:voice-effects";

using Stereo = std::array<std::vector<float>, 2>;

/** One URID table for every instance of the run, as one host has. */
class UridTable
{
public:
    LV2_URID_Map* map() { return &mapFeature; }
    LV2_URID_Unmap* unmap() { return &unmapFeature; }
    LV2_URID operator() (const std::string& uri) { return toUrid (this, uri.c_str()); }

private:
    static LV2_URID toUrid (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& table = *static_cast<UridTable*> (handle);
        const auto [it, added] = table.ids.emplace (uri, (LV2_URID)table.ids.size() + 1);
        if (added)
            table.uris.push_back (it->first);
        return it->second;
    }

    static const char* toUri (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto& table = *static_cast<UridTable*> (handle);
        return urid >= 1 && urid <= table.uris.size() ? table.uris[urid - 1].c_str() : nullptr;
    }

    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
    LV2_URID_Map mapFeature{this, toUrid};
    LV2_URID_Unmap unmapFeature{this, toUri};
};

/** The lilv world over the build's bundles only. */
struct Lv2World
{
    Lv2World()
    {
        setenv ("LV2_PATH", ZEL_TEST_BUILT_LV2, 1);
        world = lilv_world_new();
        lilv_world_load_all (world);
    }
    ~Lv2World() { lilv_world_free (world); }

    LilvWorld* world;
    UridTable urids;
};

Lv2World& lv2()
{
    static Lv2World instance;
    return instance;
}

/** A stereo LV2 effect run as a host runs it: fixed blocks, parameters as patch:Set messages on
    the atom input, control ports at their defaults (enabled, not free-wheeling). */
class Lv2Effect
{
public:
    explicit Lv2Effect (const std::string& uri)
    {
        auto& w = lv2();
        auto* node = lilv_new_uri (w.world, uri.c_str());
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (w.world), node);
        lilv_node_free (node);
        if (plugin == nullptr)
            return;

        options = {{
            {LV2_OPTIONS_INSTANCE, 0, w.urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
             w.urids (LV2_ATOM__Int), &blockLength},
            {LV2_OPTIONS_INSTANCE, 0, w.urids (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t),
             w.urids (LV2_ATOM__Int), &blockLength},
            {LV2_OPTIONS_INSTANCE, 0, w.urids (LV2_PARAMETERS__sampleRate), sizeof (float),
             w.urids (LV2_ATOM__Float), &floatRate},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        }};
        featureList = {{{LV2_URID__map, w.urids.map()},
                        {LV2_URID__unmap, w.urids.unmap()},
                        {LV2_BUF_SIZE__boundedBlockLength, nullptr},
                        {LV2_OPTIONS__options, options.data()}}};
        for (auto& f : featureList)
            features.push_back (&f);
        features.push_back (nullptr);

        instance = lilv_plugin_instantiate (plugin, rate, features.data());
        if (instance == nullptr)
            return;

        lv2_atom_forge_init (&forge, w.urids.map());
        const auto ports = lilv_plugin_get_num_ports (plugin);
        controls.resize (ports, 0.0f);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, controls.data());
        auto* audioClass = lilv_new_uri (w.world, LILV_URI_AUDIO_PORT);
        auto* controlClass = lilv_new_uri (w.world, LILV_URI_CONTROL_PORT);
        auto* inputClass = lilv_new_uri (w.world, LILV_URI_INPUT_PORT);
        auto* atomClass = lilv_new_uri (w.world, LV2_ATOM__AtomPort);
        int audioIn = 0, audioOut = 0;

        for (uint32_t i = 0; i < ports; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool input = lilv_port_is_a (plugin, port, inputClass);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            if (lilv_port_is_a (plugin, port, audioClass))
            {
                auto& buffer = input ? inputs[(size_t)audioIn++] : outputs[(size_t)audioOut++];
                buffer.resize (block);
                lilv_instance_connect_port (instance, i, buffer.data());
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                if (std::isnan (controls[i]))
                    controls[i] = 0.0f;
                if (symbol == "latency")
                    latencyPort = i;
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                (input ? atomInPort : atomOutPort) = i;
                lilv_instance_connect_port (instance, i, (input ? atomIn : atomOut).data());
            }
        }

        for (auto* n : {audioClass, controlClass, inputClass, atomClass})
            lilv_node_free (n);
        lilv_instance_activate (instance);
    }

    ~Lv2Effect()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool loaded() const { return instance != nullptr; }

    /** Sets the parameter with the given symbol (in its own units) at the start of the next block. */
    void setParameter (const std::string& symbol, float value) { pending.emplace_back (symbol, value); }

    void run (Stereo& signal, int firstBlock, int lastBlock)
    {
        for (int b = firstBlock; b < lastBlock; ++b)
        {
            sendPendingParameters();
            auto* out = reinterpret_cast<LV2_Atom*> (atomOut.data());
            out->type = lv2().urids (LV2_ATOM__Chunk);
            out->size = (uint32_t)(atomOut.size() - sizeof (LV2_Atom));
            for (size_t ch = 0; ch < 2; ++ch)
                std::copy_n (signal[ch].begin() + b * block, block, inputs[ch].begin());
            lilv_instance_run (instance, block);
            for (size_t ch = 0; ch < 2; ++ch)
                std::copy_n (outputs[ch].begin(), block, signal[ch].begin() + b * block);
        }
    }

    int latency() const { return (int)controls[latencyPort]; }

    /** The instance's state as an LV2 state document. */
    std::string saveState()
    {
        auto& w = lv2();
        auto* state = lilv_state_new_from_instance (plugin, instance, w.urids.map(), nullptr, nullptr, nullptr,
                                                    nullptr, portValue, this, LV2_STATE_IS_POD, features.data());
        auto* text = lilv_state_to_string (w.world, w.urids.map(), w.urids.unmap(), state, "urn:zel-test:state",
                                           nullptr);
        std::string document = text != nullptr ? text : "";
        lilv_free (text);
        lilv_state_free (state);
        return document;
    }

    bool restoreState (const std::string& document)
    {
        auto& w = lv2();
        auto* state = lilv_state_new_from_string (w.world, w.urids.map(), document.c_str());
        if (state == nullptr)
            return false;
        lilv_state_restore (state, instance, nullptr, nullptr, 0, features.data());
        lilv_state_free (state);
        return true;
    }

private:
    static const void* portValue (const char*, void*, uint32_t* size, uint32_t* type)
    {
        *size = 0;
        *type = 0;
        return nullptr;
    }

    void sendPendingParameters()
    {
        auto& urids = lv2().urids;
        lv2_atom_forge_set_buffer (&forge, atomIn.data(), atomIn.size());
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& [symbol, value] : pending)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urids (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids (LV2_PATCH__subject));
            lv2_atom_forge_urid (&forge, urids (lilv_node_as_uri (lilv_plugin_get_uri (plugin))));
            lv2_atom_forge_key (&forge, urids (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge,
                                 urids (std::string (lilv_node_as_uri (lilv_plugin_get_uri (plugin))) + ":" + symbol));
            lv2_atom_forge_key (&forge, urids (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);
        pending.clear();
    }

    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    int32_t blockLength = block;
    float floatRate = (float)rate;
    std::array<LV2_Options_Option, 4> options{};
    std::array<LV2_Feature, 4> featureList{};
    std::vector<const LV2_Feature*> features;
    LV2_Atom_Forge forge{};
    Stereo inputs, outputs;
    std::vector<float> controls;
    alignas (8) std::array<uint8_t, 8192> atomIn{};
    alignas (8) std::array<uint8_t, 8192> atomOut{};
    uint32_t latencyPort = 0, atomInPort = 0, atomOutPort = 0;
    std::vector<std::pair<std::string, float>> pending;
};

/** The same processor in-process, driven block by block as the LV2 wrapper drives it. */
class InProcess
{
public:
    explicit InProcess (juce::AudioProcessor& p) : processor (p)
    {
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
    }

    void setParameter (const std::string& id, float value)
    {
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->getParameterID() == juce::String (id))
                    ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
    }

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

Stereo toneAndNoise (int seconds, double frequency, float toneLevel, float noiseLevel)
{
    const auto length = (int)rate * seconds;
    Stereo signal{testsignals::noise (length, noiseLevel, 11), testsignals::noise (length, noiseLevel, 12)};
    for (auto& channel : signal)
        for (int i = 0; i < length; ++i)
            channel[(size_t)i] += toneLevel * (float)std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate);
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

double rms (const std::vector<float>& x, size_t start, size_t length)
{
    double sum = 0.0;
    for (size_t i = start; i < start + length; ++i)
        sum += (double)x[i] * x[i];
    return std::sqrt (sum / (double)length);
}

std::string commandOutput (const std::string& command)
{
    lv2(); // sets LV2_PATH for the commands too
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
    Lv2Effect lv2Equaliser (equaliserUri);
    ASSERT_TRUE (lv2Equaliser.loaded());
    const auto input = toneAndNoise (1, 440.0, 0.3f, 0.1f);
    auto output = input;
    lv2Equaliser.run (output, 0, (int)rate / block);

    const auto latency = (size_t)lv2Equaliser.latency();
    float largest = 0.0f;
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = latency; i < output[ch].size(); ++i)
            largest = std::max (largest, std::abs (output[ch][i] - input[ch][i - latency]));
    EXPECT_LT (largest, 1e-6f) << "latency " << latency;
}

TEST (Lv2Builds, EqualiserBandRaisesItsToneAndGlidesAsInProcess)
{
    Lv2Effect lv2Equaliser (equaliserUri);
    ASSERT_TRUE (lv2Equaliser.loaded());
    EqualiserProcessor equaliser;
    InProcess local (equaliser);

    const auto input = toneAndNoise (2, 1000.0, 0.1f, 0.0f);
    auto viaLv2 = input, viaProcessor = input;
    const int blocks = 2 * (int)rate / block, changeAt = 10;
    lv2Equaliser.run (viaLv2, 0, changeAt);
    local.run (viaProcessor, 0, changeAt);
    // Moved while playing, so the glide from 0 to +12 dB is compared too.
    lv2Equaliser.setParameter ("band7", 12.0f);
    local.setParameter ("band7", 12.0f);
    lv2Equaliser.run (viaLv2, changeAt, blocks);
    local.run (viaProcessor, changeAt, blocks);

    EXPECT_LT (largestDifference (viaLv2, viaProcessor), 1e-6f);
    const auto lastSecond = (int)rate;
    const auto raised = testsignals::toDb (
        testsignals::amplitudeAt (viaLv2[0].data(), lastSecond, lastSecond, 1000.0, rate)
        / testsignals::amplitudeAt (input[0].data(), lastSecond, lastSecond, 1000.0, rate));
    EXPECT_NEAR (raised, 12.0, 0.2);
}

TEST (Lv2Builds, NoiseReducerLowersStationaryNoiseByItsStrengthAsInProcess)
{
    Lv2Effect lv2Reducer (reducerUri);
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
    const auto lastSecond = (size_t)(3 * rate);
    const auto lowered = testsignals::toDb (rms (viaLv2[0], lastSecond, (size_t)rate)
                                            / rms (input[0], lastSecond, (size_t)rate));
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

        Lv2Effect original (c.uri);
        ASSERT_TRUE (original.loaded());
        original.setParameter (c.parameter, c.value);
        auto warmUp = input;
        original.run (warmUp, 0, 1);
        const auto document = original.saveState();
        ASSERT_FALSE (document.empty());

        Lv2Effect reference (c.uri), restored (c.uri), untouched (c.uri);
        reference.setParameter (c.parameter, c.value);
        ASSERT_TRUE (restored.restoreState (document)) << document;
        auto viaReference = input, viaRestored = input, viaUntouched = input;
        reference.run (viaReference, 0, blocks);
        restored.run (viaRestored, 0, blocks);
        untouched.run (viaUntouched, 0, blocks);

        EXPECT_LT (largestDifference (viaRestored, viaReference), 1e-6f);
        EXPECT_GT (largestDifference (viaUntouched, viaReference), 1e-3f);
    }
}

TEST (Lv2Builds, VoiceEffectsRunWithTheirDefaults)
{
    Lv2Effect effects (effectsUri);
    ASSERT_TRUE (effects.loaded());
    auto signal = toneAndNoise (1, 300.0, 0.3f, 0.0f);
    effects.run (signal, 0, (int)rate / block);
    for (const auto& channel : signal)
        for (auto v : channel)
            ASSERT_TRUE (std::isfinite (v));
    EXPECT_GT (rms (signal[0], (size_t)rate / 2, (size_t)rate / 2), 0.01);
}

TEST (Lv2Builds, JalvLoadsEachHeadlessOnAPrivateJackServer)
{
    // jalv plays through JACK: a dummy-driver server of this test's own, gone at the end.
    const auto server = "zel-lv2-test-" + std::to_string (getpid());
    const auto log = std::filesystem::temp_directory_path() / (server + ".log");
    const auto jackd = zeltest::startChild ({"/usr/bin/jackd", "-r", "-n", server, "-d", "dummy", "-r", "48000",
                                             "-p", "480"},
                                            log, {"JACK_NO_AUDIO_RESERVATION=1"});
    ASSERT_GT (jackd, 0);
    const auto waited = commandOutput ("jack_wait -w -t 10 -s " + server);

    for (const auto& uri : {equaliserUri, reducerUri, effectsUri})
    {
        // With its input closed after a second of running, jalv's console ends it.
        const auto output = commandOutput ("sleep 1 | JACK_DEFAULT_SERVER=" + server + " jalv -n zeltest " + uri);
        EXPECT_NE (output.find ("JACK Name:    zeltest"), std::string::npos) << waited << output;
        EXPECT_EQ (output.find ("error"), std::string::npos) << output;
    }

    kill (jackd, SIGTERM);
    waitpid (jackd, nullptr, 0);
    std::filesystem::remove (log);
}

} // namespace
