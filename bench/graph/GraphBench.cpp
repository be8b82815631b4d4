// The effect graph's cost: the graph player's callback (what the engine calls for the effect
// graph once per buffer) for a graph of 8 nodes at 48 kHz, buffer 128:
//   input -> 降噪A -> 降噪B -> 降噪C -> ZEL EQ15 (VST3) -> ZEL Voice Denoise (VST3) -> 另类变声 -> output
// restored from an effect graph file's XML, with the product plug-ins in the built-in noise
// reducers' slots and the two VST3 bundles copied from "comps" into a temporary "vst" folder.
// Every block is timed and its allocations counted on the calling thread.
//
// Then the switch: the shipped voice-effect presets ("effect"/<category>/<name>.efx beside the
// program, the voice-effects VST3 from its "vst") loaded one after another, 13 switches, the way
// the microphone page asks for them (PluginGraph::loadInSlices), while a thread plays the graph's
// player in real time on a steady voice-like input. Two figures per run: the longest the message
// thread did not answer during a switch (a 1 ms timer's latest callback; pass: <= 33 ms), also
// listed per switch, and the longest silence in the played output (pass: 0 ms; the input never
// falls silent).
// The last line is the mean callback time over the buffer period.
#include "base/ProgramFolder.h"
#include "engine/graph/PluginDescriptionXml.h"
#include "engine/graph/PluginGraph.h"
#include "engine/internal/InternalPluginFormat.h"
#include "engine/plugins/ComponentPluginFiles.h"
#include "engine/plugins/ComponentPlugins.h"
#include "engine/plugins/PluginSlot.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/ManualDeviceType.h"
#include "tests/support/PumpUntil.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

using namespace zel;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 128;
constexpr int warmUpBlocks = 500;
constexpr int timedBlocks = 20000;

std::optional<juce::PluginDescription> copyIntoVst (const juce::File& vst, const char* bundle)
{
    const auto from = ProgramFolder::get().getChildFile ("comps").getChildFile (bundle);
    const auto to = vst.getChildFile (bundle);
    if (!from.copyDirectoryTo (to))
        return std::nullopt;

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, to.getFullPathName());
    if (found.isEmpty())
        return std::nullopt;
    return *found.getFirst();
}

juce::XmlElement* addFilter (juce::XmlElement& root, int uid, const juce::PluginDescription& description)
{
    auto* filter = root.createNewChildElement ("FILTER");
    filter->setAttribute ("uid", uid);
    filter->setAttribute ("x", 0.5);
    filter->setAttribute ("y", 0.1 * uid);
    filter->addChildElement (createPluginXml (description).release());
    return filter;
}

void connect (juce::XmlElement& root, int src, int srcChannel, int dst, int dstChannel)
{
    auto* c = root.createNewChildElement ("CONNECTION");
    c->setAttribute ("srcFilter", src);
    c->setAttribute ("srcChannel", srcChannel);
    c->setAttribute ("dstFilter", dst);
    c->setAttribute ("dstChannel", dstChannel);
}

double percentile (std::vector<double> values, double fraction)
{
    std::sort (values.begin(), values.end());
    return values[std::min (values.size() - 1, (size_t)(fraction * (double)values.size()))];
}

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** How long the message thread kept a 1 ms timer waiting, at worst, since the last reset. */
class AnswerProbe final : private juce::Timer
{
public:
    AnswerProbe() { startTimer (1); }
    ~AnswerProbe() override { stopTimer(); }

    void reset()
    {
        last = nowMs();
        worst = 0.0;
    }
    double worstMs() const { return juce::jmax (worst, nowMs() - last); }

private:
    void timerCallback() override
    {
        const auto t = nowMs();
        worst = juce::jmax (worst, t - last);
        last = t;
    }

    double last = nowMs(), worst = 0.0;
};

/** A sung vowel without pauses: 150 Hz and 24 harmonics, never silent for two samples. */
float voiceSample (long n)
{
    double v = 0.0;
    for (int h = 1; h <= 24; ++h)
        v += std::sin (2.0 * M_PI * 150.0 * h * (double)n / rate + 0.7 * h) / h;
    return (float)(0.08 * v);
}

struct SwitchFigures
{
    int switches = 0, failed = 0;
    double worstUnansweredMs = 0.0, meanUnansweredMs = 0.0, longestSilenceMs = 0.0;
    juce::String eachUnanswered; // ms per switch, in order
};

SwitchFigures measureSwitches (juce::AudioPluginFormatManager& formats, const juce::KnownPluginList& known)
{
    SwitchFigures figures;
    const auto program = ProgramFolder::get();
    auto presets = program.getChildFile ("effect").findChildFiles (juce::File::findFiles, true, "*.efx");
    presets.removeIf ([&] (const juce::File& f) { return f.getParentDirectory() == program.getChildFile ("effect"); });
    presets.sort();
    if (presets.size() < 2)
    {
        std::printf ("switch: no shipped presets in %s/effect\n", program.getFullPathName().toRawUTF8());
        return figures;
    }

    PluginGraph document (formats, known, program.getChildFile ("vst"));
    zeltest::ManualDeviceOptions options;
    options.numInputs = 4;
    options.numOutputs = 4;
    options.sampleRate = rate;
    options.bufferSize = block;
    zeltest::ManualDevice device ("switch bench", options);
    device.open (juce::BigInteger (0xf), juce::BigInteger (0xf), rate, block);
    device.start (&document.getPlayer());
    if (document.loadDocument (presets.getLast()).failed())
        ++figures.failed;

    // The audio thread: one block per buffer period, the output's channel 0 kept.
    const auto capacity = (size_t)(rate * 120);
    std::vector<float> played (capacity);
    std::atomic<size_t> playedCount{0};
    std::atomic<bool> playing{true};
    std::thread audio (
        [&]
        {
            zeltest::Channels in (4, std::vector<float> (block)), out (4, std::vector<float> (block));
            long n = 0;
            auto due = std::chrono::steady_clock::now();
            while (playing)
            {
                for (int i = 0; i < block; ++i)
                    in[0][(size_t)i] = voiceSample (n++);
                device.runBlockInPlace (in, out, block);
                const auto at = playedCount.load();
                if (at + block <= capacity)
                {
                    std::copy (out[0].begin(), out[0].end(), played.begin() + (long)at);
                    playedCount = at + block;
                }
                due += std::chrono::microseconds ((long)(1.0e6 * block / rate));
                std::this_thread::sleep_until (due);
            }
        });

    zeltest::pumpFor (500);
    const auto firstPlayed = playedCount.load();
    AnswerProbe probe;
    double totalUnanswered = 0.0;

    for (int i = 0; i < 13; ++i)
    {
        const auto& file = presets[i % presets.size()];
        const auto switchesBefore = document.getPlayer().getSwitchCount();
        bool done = false;
        probe.reset();
        document.loadInSlices (file,
                               [&] (const LoadOutcome& outcome)
                               {
                                   done = true;
                                   figures.failed += outcome.loaded() ? 0 : 1;
                               });
        zeltest::pumpUntil ([&] { return done; }, 60);
        const auto unanswered = probe.worstMs();
        totalUnanswered += unanswered;
        figures.eachUnanswered << juce::String (juce::roundToInt (unanswered)) << " ";
        figures.worstUnansweredMs = juce::jmax (figures.worstUnansweredMs, unanswered);
        zeltest::pumpUntil ([&] { return document.getPlayer().getSwitchCount() > switchesBefore; }, 5);
        zeltest::pumpFor (300); // the new voice is heard for a while
        ++figures.switches;
    }

    playing = false;
    audio.join();
    device.stop();

    figures.meanUnansweredMs = totalUnanswered / figures.switches;
    int run = 0, longest = 0;
    for (auto i = firstPlayed; i < playedCount.load(); ++i)
    {
        run = std::abs (played[i]) < 1.0e-5f ? run + 1 : 0;
        longest = std::max (longest, run);
    }
    // A single sample near zero is a zero crossing, not a gap.
    figures.longestSilenceMs = longest > 1 ? 1000.0 * longest / rate : 0.0;
    return figures;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    loadComponentPlugins();
    if (!denoiseInstanceA)
        std::printf ("warning: the noise reducer did not load from %s/comps; the built-in reducers pass through\n",
                     ProgramFolder::get().getFullPathName().toRawUTF8());

    const juce::TemporaryFile folder;
    const auto vst = folder.getFile().getChildFile ("vst");
    vst.createDirectory();
    const auto eq = copyIntoVst (vst, componentPluginFiles.equaliser);
    const auto denoise = copyIntoVst (vst, componentPluginFiles.noiseReducer);
    if (!eq || !denoise)
    {
        std::printf ("the product VST3 bundles are missing from %s/comps\n",
                     ProgramFolder::get().getFullPathName().toRawUTF8());
        return 1;
    }

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new InternalPluginFormat());
    juce::KnownPluginList known;
    double meanFraction = 0.0;
    {
        PluginGraph document (formats, known, vst);
        const auto internal = InternalPluginFormat().getAllTypes();
        juce::XmlElement root ("FILTERGRAPH");
        addFilter (root, 1, internal[0]);
        addFilter (root, 2, internal[1]);
        addFilter (root, 3, internal[2]);
        addFilter (root, 4, internal[3]);
        addFilter (root, 5, internal[4]);
        addFilter (root, 6, *eq);
        addFilter (root, 7, *denoise);
        addFilter (root, 8, internal[6]);
        connect (root, 1, 0, 3, 0);
        connect (root, 3, 0, 4, 0);
        connect (root, 4, 0, 5, 0);
        for (int c : {0, 1})
        {
            connect (root, 5, 0, 6, c);
            connect (root, 6, c, 7, c);
            connect (root, 7, c, 8, c);
            connect (root, 8, c, 2, c);
        }
        document.restoreFromXml (root);
        std::printf ("graph: %d nodes, %d connections\n", document.graph().getNodes().size(),
                     (int)document.graph().getConnections().size());

        zeltest::ManualDeviceOptions options;
        options.numInputs = 4;
        options.numOutputs = 4;
        options.sampleRate = rate;
        options.bufferSize = block;
        zeltest::ManualDevice device ("graph bench", options);
        device.open (juce::BigInteger (0xf), juce::BigInteger (0xf), rate, block);
        auto& player = document.getPlayer();
        device.start (&player);

        juce::Random random (5);
        std::vector<zeltest::Channels> inputs (64, zeltest::Channels (4, std::vector<float> (block)));
        long n = 0;
        for (auto& in : inputs)
            for (int i = 0; i < block; ++i, ++n)
                in[0][(size_t)i] = (float)(0.3 * std::sin (2.0 * M_PI * 440.0 * (double)n / rate)) +
                                   0.05f * (random.nextFloat() - 0.5f);
        zeltest::Channels outputs (4, std::vector<float> (block));

        for (int b = 0; b < warmUpBlocks; ++b)
            device.runBlockInPlace (inputs[(size_t)b % inputs.size()], outputs, block);

        std::vector<double> seconds;
        seconds.reserve (timedBlocks);
        long allocations = 0, blocksAllocating = 0;

        for (int b = 0; b < timedBlocks; ++b)
        {
            const auto& in = inputs[(size_t)b % inputs.size()];
            const zeltest::ScopedAllocationCount count;
            const auto start = std::chrono::steady_clock::now();
            device.runBlockInPlace (in, outputs, block);
            const auto end = std::chrono::steady_clock::now();
            allocations += count.count();
            blocksAllocating += count.count() > 0 ? 1 : 0;
            seconds.push_back (std::chrono::duration<double> (end - start).count());
        }

        device.stop();

        const auto period = block / rate;
        double total = 0.0;
        for (auto s : seconds)
            total += s;
        const auto mean = total / (double)seconds.size();
        meanFraction = mean / period;

        std::printf ("effect graph callback at %.0f Hz, buffer %d (period %.3f ms), %d blocks:\n", rate, block,
                     1000.0 * period, timedBlocks);
        std::printf ("  mean %.1f us (%.4f of the period), p99 %.1f us (%.4f), slowest %.1f us (%.4f)\n", 1.0e6 * mean,
                     meanFraction, 1.0e6 * percentile (seconds, 0.99), percentile (seconds, 0.99) / period,
                     1.0e6 * percentile (seconds, 1.0), percentile (seconds, 1.0) / period);
        std::printf ("  allocations per block: %.4f (%ld in %ld of %d blocks)\n", (double)allocations / timedBlocks,
                     allocations, blocksAllocating, timedBlocks);
    }

    const auto switches = measureSwitches (formats, known);
    std::printf ("switch: %d switches across the shipped presets at %.0f Hz, buffer %d, %d failed to load\n",
                 switches.switches, rate, block, switches.failed);
    std::printf ("  window unanswered per switch: worst %.1f ms, mean %.1f ms (aim <= 33)\n",
                 switches.worstUnansweredMs, switches.meanUnansweredMs);
    std::printf ("  each switch, ms: %s\n", switches.eachUnanswered.trimEnd().toRawUTF8());
    std::printf ("  audio gap: longest silence %.1f ms (aim 0)\n", switches.longestSilenceMs);

    unloadComponentPlugins();
    std::printf ("graph callback/period: %.4f\n", meanFraction);
    return 0;
}
