// The effect graph's cost: the graph player's callback (what the engine calls for the effect
// graph once per buffer) for a graph of 8 nodes at 48 kHz, buffer 128:
//   input -> 降噪A -> 降噪B -> 降噪C -> ZEL EQ15 (VST3) -> ZEL Voice Denoise (VST3) -> 另类变声 -> output
// restored from an effect graph file's XML, with the product plug-ins in the built-in noise
// reducers' slots and the two VST3 bundles copied from "comps" into a temporary "vst" folder.
// Every block is timed and its allocations counted on the calling thread. The last line is the
// mean callback time over the buffer period.
#include "base/ProgramFolder.h"
#include "engine/graph/PluginDescriptionXml.h"
#include "engine/graph/PluginGraph.h"
#include "engine/internal/InternalPluginFormat.h"
#include "engine/plugins/ComponentPluginFiles.h"
#include "engine/plugins/ComponentPlugins.h"
#include "engine/plugins/PluginSlot.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/ManualDeviceType.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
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
        std::printf ("graph: %d nodes, %d connections\n", document.graph.getNodes().size(),
                     (int)document.graph.getConnections().size());

        zeltest::ManualDeviceOptions options;
        options.numInputs = 4;
        options.numOutputs = 4;
        options.sampleRate = rate;
        options.bufferSize = block;
        zeltest::ManualDevice device ("graph bench", options);
        device.open (juce::BigInteger (0xf), juce::BigInteger (0xf), rate, block);
        juce::AudioProcessorPlayer player;
        player.setProcessor (&document.graph);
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
        player.setProcessor (nullptr);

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

    unloadComponentPlugins();
    std::printf ("graph callback/period: %.4f\n", meanFraction);
    return 0;
}
