// An effect graph document played on the microphone path through the real engine, the
// in-process ASIO driver and the tolvar-zel host with its simulated device: the microphone tone
// must reach the recording endpoint through every node, and a change inside the graph (the LV2
// amplifier's gain) must be heard there. Skipped while the host is not built.
#include "engine/graph/PluginGraph.h"
#include "engine/internal/InternalPluginFormat.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "engine/plugins/ComponentPluginFiles.h"
#include "tests/support/HostControl.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestWav.h"
#include "tests/support/TolvarHost.h"

#include <gtest/gtest.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>

using namespace zel;
using NodeID = juce::AudioProcessorGraph::NodeID;

namespace
{
constexpr int rate = 48000;
constexpr double micTone = 440.0;
// A tenth of a second is 4800 samples and holds exactly 44 cycles of the 440 Hz tone, so a
// window's level does not depend on where in a cycle it starts.
constexpr int windowSamples = rate / 10;

TEST (EffectGraphWithHost, TheMicrophonePassesThroughTheGraphToTheRecordingSide)
{
    if (!zeltest::TolvarHost::isBuilt())
        GTEST_SKIP() << "tolvar-zel is not built yet (" << zeltest::TolvarHost::program() << ")";

    const juce::TemporaryFile scratch;
    const auto vst = scratch.getFile().getChildFile ("vst");
    ASSERT_TRUE (vst.createDirectory());

    // The plug-in folder: our equaliser and, where installed, the LV2 example amplifier.
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new juce::LV2PluginFormat());
    formats.addFormat (new InternalPluginFormat());
    juce::KnownPluginList known;

    const auto eqBundle = juce::File (ZEL_BIN_DIR).getChildFile ("comps").getChildFile (componentPluginFiles.equaliser);
    ASSERT_TRUE (eqBundle.copyDirectoryTo (vst.getChildFile (eqBundle.getFileName())));
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat().findAllTypesForFile (found, vst.getChildFile (eqBundle.getFileName()).getFullPathName());
    ASSERT_FALSE (found.isEmpty());
    const auto eq = *found.getFirst();

    // Stays empty when the bundle is not installed or yields no plug-in; the nodes and links below
    // then leave the amplifier out. The lookup is by URI, which is how LV2 identifies a plug-in.
    std::optional<juce::PluginDescription> amp;
    if (juce::File ("/usr/lib/lv2/eg-amp.lv2").copyDirectoryTo (vst.getChildFile ("eg-amp.lv2")))
    {
        juce::OwnedArray<juce::PluginDescription> lv2Found;
        juce::LV2PluginFormat().findAllTypesForFile (lv2Found, "http://lv2plug.in/plugins/eg-amp");
        if (!lv2Found.isEmpty())
            known.addType (*(amp = *lv2Found.getFirst()));
    }

    // input -> 降噪A -> equaliser -> [amplifier] -> 另类变声 -> output, through a saved file.
    PluginGraph document (formats, known, vst);
    // The indices 2 and 6 below rely on the order of getAllTypes: a type inserted ahead of them
    // would put other effects into the chain.
    const auto internal = InternalPluginFormat().getAllTypes();
    // Nodes 1 and 2 are the graph's input and output, so added plug-ins count from 3. The links
    // below use these numbers, which follow the order of the calls.
    document.addPlugin (internal[2], {0.5, 0.2}); // 3
    document.addPlugin (eq, {0.5, 0.4});          // 4
    document.addPlugin (internal[6], {0.5, 0.6}); // 5
    if (amp)
        document.addPlugin (*amp, {0.5, 0.5}); // 6
    const auto nodes = amp ? 6 : 5;
    // Messages are pumped until all nodes are there, because a link to a node not yet in the graph
    // would be refused.
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return document.graph().getNodes().size() == nodes; }));

    auto& g = document.graph();
    // A failed ASSERT returns from this lambda only and not from the test; the connection count
    // after loading is what ends the run.
    auto link = [&] (int src, int srcChannel, int dst, int dstChannel)
    {
        ASSERT_TRUE (
            g.addConnection ({{NodeID ((juce::uint32)src), srcChannel}, {NodeID ((juce::uint32)dst), dstChannel}}));
    };
    // One output of node 3 feeds both inputs of the equaliser. The amplifier is linked by a single
    // channel, so its output is split again for node 5. That makes 8 links with it and 7 without.
    link (1, 0, 3, 0);
    link (3, 0, 4, 0);
    link (3, 0, 4, 1);
    link (4, 0, amp ? 6 : 5, 0);
    if (amp)
    {
        link (6, 0, 5, 0);
        link (6, 0, 5, 1);
    }
    else
    {
        link (4, 1, 5, 1);
    }
    link (5, 0, 2, 0);
    link (5, 1, 2, 1);

    const auto file = scratch.getFile().getChildFile ("chain.efx");
    ASSERT_TRUE (document.saveDocument (file).wasOk());
    ASSERT_TRUE (document.loadDocument (file).wasOk());
    ASSERT_EQ (document.graph().getNodes().size(), nodes);
    ASSERT_EQ (document.graph().getConnections().size(), (size_t)(amp ? 8 : 7));

    zeltest::TolvarHost host;
    host.useWavFiles();
    zeltest::writeWav (host.micFile(), rate, 30,
                       [] (long n)
                       {
                           const auto s = 0.3 * std::sin (2.0 * M_PI * micTone * (double)n / rate);
                           return std::pair{s, s};
                       });
    // Silence on the playback side, so that it adds nothing to the tone measured in the recording.
    zeltest::writeWav (host.playbackFile(), rate, 30, [] (long) { return std::pair{0.0, 0.0}; });
    ASSERT_TRUE (host.start());
    zeltest::HostControl control (host.runFolder());
    ASSERT_TRUE (ctl::isSuccess (control.settingsSet (ctl::SetSampleRate, rate)));
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return control.deviceInfo().sampleRate == rate; }));

    SpecialAudioMgr engine;
    engine.denoiseEnabled = false;
    auto& player = document.getPlayer();
    engine.addAudioCallback (&player);
    ASSERT_EQ (engine.initialiseDefaultDevice(), "");

    // Looked up after the load, so that it belongs to a processor now in the graph. While it is
    // null, the gain steps and their check are passed over.
    juce::AudioProcessorParameter* gain = nullptr;
    if (amp)
        for (auto* node : document.graph().getNodes())
            if (auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor()))
                if (plugin->getPluginDescription().pluginFormatName == "LV2")
                    for (auto* p : plugin->getParameters())
                        if (p->getName (32) == "Gain")
                            gain = p;
    // The parameter's 0 to 1 covers -90 to +24 dB, a span of 114. So 0 dB is 90 / 114 = 0.789, and
    // -12 dB is 78 / 114 = 0.684, an amplitude factor of about 0.251.
    if (gain != nullptr)
        gain->setValueNotifyingHost ((float)(90.0 / 114.0)); // 0 dB
    zeltest::pumpFor (2500);
    if (gain != nullptr)
        gain->setValueNotifyingHost ((float)((-12.0 + 90.0) / 114.0)); // a quarter
    zeltest::pumpFor (2500);

    // The device closes before its callback is removed, and the host stops before its recording is
    // read.
    engine.closeAudioDevice();
    engine.removeAudioCallback (&player);
    host.stop();

    const auto recorded = zeltest::readWavChannel (host.recordingFile(), 0);
    std::vector<double> levels;
    for (size_t at = 0; at + windowSamples <= recorded.size(); at += windowSamples)
        levels.push_back (zeltest::toneAmplitude (recorded.data() + at, windowSamples, micTone, rate));
    ASSERT_FALSE (levels.empty()) << "no recording at " << host.recordingFile();

    const auto loudest = *std::max_element (levels.begin(), levels.end());
    EXPECT_GT (loudest, 0.1) << "the microphone tone did not come through the graph";

    if (gain != nullptr)
    {
        // The last windows with the tone in them carry the lowered gain.
        std::vector<double> sounding;
        // Two per cent of the loudest level keeps the windows at a quarter of it and drops the
        // silent ones.
        for (auto level : levels)
            if (level > 0.02 * loudest)
                sounding.push_back (level);
        ASSERT_GE (sounding.size(), 10u);
        // The third from the end, since closing the device can cut the tone short in the last
        // windows. The tolerance accepts ratios from 0.19 to 0.31.
        const auto lowered = sounding[sounding.size() - 3];
        EXPECT_NEAR (lowered / loudest, 0.25, 0.06) << "the amplifier's gain change was not heard";
    }
}
} // namespace
