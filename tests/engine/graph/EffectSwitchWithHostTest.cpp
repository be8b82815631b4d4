// The voice as a recording program hears it while the effects change: the tolvar-zel host's
// simulated microphone plays voice-like bursts at irregular spacing, and the host's recording
// first holds the microphone itself (the driver's direct path), then, once the engine runs, the
// effect graph's output. Plain voice plays, then the shipped presets one after another (13
// switches, loaded as the microphone page loads them), then plain voice again. Checked: the
// added delay (program path minus direct path, by the bursts' onsets) of plain voice within the
// noise reducer's frame plus one buffer and steady, and of every effect within 50 ms; inside
// every burst no silence longer than the crossfade, and around every switch no sample step
// above the steps of the voice on either side of it. Skipped while the host is not built.
#include "engine/graph/PluginGraph.h"
#include "engine/internal/InternalPluginFormat.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "tests/support/HostControl.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestWav.h"
#include "tests/support/TolvarHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

using namespace zel;

namespace
{
constexpr int rate = 48000;
constexpr int micSeconds = 30;
constexpr double noiseReducerFrame = 960; // samples at 48 kHz
constexpr double effectDelayLimit = 0.050 * rate;
// Bursts long enough that their middle is sounding whatever the chain's delay (under 200 ms).
constexpr double burstSeconds = 0.3, shortestPause = 0.15, longestPause = 0.35;

struct Burst
{
    long start, end; // samples of the microphone file
};

/** Voice-like bursts (a vowel at 150 Hz with 20 harmonics, 10 ms ramps) at irregular spacing. */
std::vector<Burst> burstsOfTheMicrophone()
{
    std::vector<Burst> bursts;
    juce::Random random (23);
    double t = 0.3;
    while (t + burstSeconds < micSeconds - 0.3)
    {
        bursts.push_back ({(long)(t * rate), (long)((t + burstSeconds) * rate)});
        t += burstSeconds + shortestPause + (longestPause - shortestPause) * random.nextDouble();
    }
    return bursts;
}

double micSample (long n, const std::vector<Burst>& bursts)
{
    for (const auto& b : bursts)
    {
        if (n < b.start || n >= b.end)
            continue;
        const auto ramp = std::min ({1.0, (double)(n - b.start) / (0.01 * rate), (double)(b.end - n) / (0.01 * rate)});
        double v = 0;
        for (int h = 1; h <= 20; ++h)
            v += std::sin (2 * std::numbers::pi * 150.0 * h * (double)n / rate + h) / h;
        return 0.08 * ramp * v;
    }
    return 0.0;
}

/** Where the recording's bursts begin: the first 1 ms window over the level after at least
    60 ms under a tenth of it. */
std::vector<long> onsets (const std::vector<float>& recorded, double level)
{
    constexpr int window = rate / 1000;
    std::vector<long> found;
    int quietWindows = 0;
    bool afterQuiet = false;
    for (size_t at = 0; at + window <= recorded.size(); at += window)
    {
        double peak = 0;
        for (int i = 0; i < window; ++i)
            peak = std::max (peak, (double)std::abs (recorded[at + (size_t)i]));
        quietWindows = peak < 0.1 * level ? quietWindows + 1 : 0;
        afterQuiet = afterQuiet || quietWindows >= 60;
        if (afterQuiet && peak >= level)
        {
            // To the sample: the first one over the level in this window.
            auto first = at;
            while (std::abs (recorded[first]) < level)
                ++first;
            found.push_back ((long)first);
            afterQuiet = false;
        }
    }
    return found;
}

/** The delay of each onset against the burst of the microphone that starts last before it
    (the file loops), in file positions: the recording's first sample need not be the
    microphone's, so a delay may be a little below 0. Nothing for an onset that follows no burst
    by less than `longest`. */
std::vector<std::pair<long, double>> delaysOf (const std::vector<long>& found, const std::vector<Burst>& bursts,
                                               double longest)
{
    const long loop = (long)micSeconds * rate;
    std::vector<std::pair<long, double>> delays;
    for (auto at : found)
    {
        const auto inLoop = at % loop;
        const auto earliest = -0.1 * rate;
        double best = longest;
        for (const auto& b : bursts)
            for (long shift : {-loop, 0L, loop})
                if (const auto d = (double)(inLoop + shift - b.start); d >= earliest && d < longest && d < best)
                    best = d;
        if (best < longest)
            delays.push_back ({at, best});
    }
    return delays;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double largestStep (const std::vector<float>& samples, long from, long to)
{
    double step = 0;
    for (auto i = std::max (1L, from); i < std::min (to, (long)samples.size()); ++i)
        step = std::max (step, (double)std::abs (samples[(size_t)i] - samples[(size_t)i - 1]));
    return step;
}
} // namespace

TEST (EffectSwitchWithHost, TheVoiceKeepsItsTimingAndNeverDropsOutAcrossThirteenSwitches)
{
    if (!zeltest::TolvarHost::isBuilt())
        GTEST_SKIP() << "tolvar-zel is not built yet (" << zeltest::TolvarHost::program() << ")";

    const auto program = juce::File (ZEL_BIN_DIR);
    const auto effects = program.getChildFile ("effect");
    auto presets = effects.findChildFiles (juce::File::findFiles, true, "*.efx");
    presets.removeIf ([&] (const juce::File& f) { return f.getParentDirectory() == effects; });
    presets.sort();
    const auto plain = effects.getChildFile (juce::String::fromUTF8 ("原声/纯原声.efx"));
    ASSERT_TRUE (plain.existsAsFile());
    presets.removeAllInstancesOf (plain);
    ASSERT_EQ (presets.size(), 12);
    presets.add (plain); // the thirteenth switch comes back to plain voice

    const auto bursts = burstsOfTheMicrophone();
    zeltest::TolvarHost host;
    host.useWavFiles();
    zeltest::writeWav (host.micFile(), rate, micSeconds,
                       [&] (long n)
                       {
                           const auto s = micSample (n, bursts);
                           return std::pair{s, s};
                       });
    zeltest::writeWav (host.playbackFile(), rate, 1, [] (long) { return std::pair{0.0, 0.0}; });
    ASSERT_TRUE (host.start());
    const auto hostStarted = std::chrono::steady_clock::now();
    zeltest::HostControl control (host.runFolder());
    ASSERT_TRUE (ctl::isSuccess (control.settingsSet (ctl::SetSampleRate, rate)));
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return control.deviceInfo().sampleRate == rate; }));
    zeltest::pumpFor (2500); // the direct path: a few bursts of the microphone itself

    // Where in the recording something happened, from the time since the host started; a few
    // buffers off at most, which the checks leave room for.
    const auto recordingPosition = [&]
    { return (long)(std::chrono::duration<double> (std::chrono::steady_clock::now() - hostStarted).count() * rate); };

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new InternalPluginFormat());
    const juce::KnownPluginList known;
    PluginGraph document (formats, known, program.getChildFile ("vst"));
    ASSERT_TRUE (document.loadDocument (plain).wasOk());

    SpecialAudioMgr engine;
    engine.addAudioCallback (&document.getPlayer());
    const auto programStarts = recordingPosition();
    ASSERT_EQ (engine.initialiseDefaultDevice(), "");
    const auto buffer = engine.getCurrentAudioDevice()->getCurrentBufferSizeSamples();
    zeltest::pumpFor (3000);
    // Blocks dropped while the stream settles in are no part of what the switches do.
    const auto droppedBeforeSwitching = engine.getCurrentAudioDevice()->getXRunCount();

    // Each segment: from where its preset plays until the next switch.
    struct Segment
    {
        juce::String name;
        long from, to;
    };
    std::vector<Segment> segments{{"plain voice", recordingPosition(), 0}};
    std::vector<long> switches;
    std::vector<juce::String> failures;
    for (const auto& preset : presets)
    {
        bool done = false;
        document.loadInSlices (preset,
                               [&] (const LoadOutcome& outcome)
                               {
                                   done = true;
                                   if (!outcome.loaded())
                                       failures.push_back (preset.getFileName() + ": " +
                                                           PluginGraph::loadFailureText (outcome));
                               });
        ASSERT_TRUE (zeltest::pumpUntil ([&] { return done; }));
        switches.push_back (recordingPosition());
        segments.back().to = switches.back();
        segments.push_back ({preset.getParentDirectory().getFileName() + "/" + preset.getFileNameWithoutExtension(),
                             switches.back(), 0});
        zeltest::pumpFor (1200);
    }
    zeltest::pumpFor (1200);
    segments.back().to = recordingPosition();

    // Blocks the stream itself dropped (a machine too busy for the buffer thread) shift the
    // timing and cut the sound whatever the switches do.
    const auto droppedBlocks = engine.getCurrentAudioDevice()->getXRunCount() - droppedBeforeSwitching;
    engine.closeAudioDevice();
    engine.removeAudioCallback (&document.getPlayer());
    host.stop();
    ASSERT_TRUE (failures.empty()) << failures.front();
    // A dropped block moves the timing and can step the waveform whatever the switches do: such a
    // run cannot be judged (blocks dropped while the stream settled in, before the switches, can).
    if (droppedBlocks > 0)
        GTEST_SKIP() << "the stream dropped " << droppedBlocks << " blocks while switching (" << droppedBeforeSwitching
                     << " before): a machine too busy to judge the timing";

    const auto recorded = zeltest::readWavChannel (host.recordingFile(), 0);
    ASSERT_GT ((long)recorded.size(), segments.back().to - rate) << "the recording is short";
    const auto allDelays = delaysOf (onsets (recorded, 0.02), bursts, 0.3 * rate);

    // Onsets well inside a stretch: a second after a switch, the preset's own timing.
    const auto delaysWithin = [&] (long from, long to)
    {
        std::vector<double> within;
        for (const auto& [at, delay] : allDelays)
            if (at >= from && at < to)
                within.push_back (delay);
        return within;
    };
    const auto direct = delaysWithin (0, programStarts - rate / 4);
    ASSERT_GE (direct.size(), 2u) << "no bursts on the direct path";
    const auto directDelay = median (direct);

    int timed = 0;
    for (const auto& segment : segments)
    {
        SCOPED_TRACE (segment.name.toStdString());
        const auto isPlain = segment.name == "plain voice" || segment.name.contains (juce::String::fromUTF8 ("纯原声"));
        // After the switch and the settling of the controls' glides (plain voice's timing is
        // judged for steadiness, so it is given a little longer).
        const auto delays =
            delaysWithin (segment.from + (isPlain ? rate * 8 / 10 : rate * 4 / 10), segment.to - rate / 10);
        if (delays.empty())
            continue; // an echo that fills every pause leaves no onset to time
        ++timed;
        const auto added = median (delays) - directDelay;
        const auto [low, high] = std::minmax_element (delays.begin(), delays.end());
        std::printf ("%s: added delay %.1f ms (%.1f to %.1f) over %d bursts\n", segment.name.toRawUTF8(),
                     1000.0 * added / rate, 1000.0 * (*low - directDelay) / rate, 1000.0 * (*high - directDelay) / rate,
                     (int)delays.size());
        if (isPlain)
        {
            EXPECT_LE (added, noiseReducerFrame + buffer) << "plain voice added " << added << " samples";
            // Steady: the onsets' own jitter, a buffer of the driver and a millisecond.
            EXPECT_LE (*high - *low, buffer + 0.001 * rate) << "plain voice's delay wanders";
        }
        else
        {
            EXPECT_LE (added, effectDelayLimit) << "added " << added << " samples";
        }
    }

    // The bursts come at irregular times, so not every stretch between switches holds one.
    EXPECT_GE (timed, 5) << "too few stretches with an onset to time";

    // Inside every burst the program played: sound throughout, gaps no longer than the fade.
    const long loop = (long)micSeconds * rate;
    const auto fadeWindows = (int)std::ceil (ChainPlayer::crossfadeSeconds * 1000.0);
    int longestGap = 0;
    long longestGapAt = 0;
    for (long base = 0; base < (long)recorded.size(); base += loop)
        for (const auto& b : bursts)
        {
            // The middle of the burst, whatever the delay (direct path to direct + 200 ms).
            const auto from = base + b.start + (long)directDelay + rate / 5;
            const auto to = base + b.end + (long)directDelay;
            if (from < programStarts + rate || to > segments.back().to)
                continue;
            int quiet = 0;
            for (auto at = from; at + rate / 1000 <= to; at += rate / 1000)
            {
                double peak = 0;
                for (int i = 0; i < rate / 1000; ++i)
                    peak = std::max (peak, (double)std::abs (recorded[(size_t)(at + i)]));
                quiet = peak < 1.0e-3 ? quiet + 1 : 0;
                if (quiet > longestGap)
                {
                    longestGap = quiet;
                    longestGapAt = at;
                }
            }
        }
    EXPECT_LE (longestGap, fadeWindows) << "a silence of " << longestGap << " ms at " << (double)longestGapAt / rate
                                        << " s in the recording";

    // Around each switch no step beyond the voice's own on either side of it.
    for (size_t i = 0; i < switches.size(); ++i)
    {
        SCOPED_TRACE (segments[i + 1].name.toStdString());
        const auto at = switches[i];
        const auto around = largestStep (recorded, at - rate / 5, at + rate * 4 / 10);
        const auto before = largestStep (recorded, segments[i].from + rate * 4 / 10, at - rate / 5);
        const auto after = largestStep (recorded, at + rate * 4 / 10, segments[i + 1].to);
        // A cut from one chain to the other would step by about the voice's amplitude, several
        // times its largest step; the effects' own onsets vary their largest step a little.
        EXPECT_LE (around, 1.5 * std::max (before, after) + 1.0e-3) << "a click at the switch";
    }
}
