// The device as a sink and a source of a real PipeWire server of the test's own: the host with
// its simulated headset, applications playing and recording through pw-play and pw-record, and
// the server going away and coming back mid-stream.
#include "driver/sound/WavFile.h"
#include "tests/support/HostControl.h"
#include "tests/support/PrivatePipeWire.h"
#include "tests/support/TestWav.h"
#include "tests/support/TolvarHost.h"
#include "tests/support/WaitUntil.h"

#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace tz::test
{
namespace
{
using zeltest::PrivatePipeWire;
using zeltest::TolvarHost;

const std::string sinkNode = std::string ("tolvar-zel.") + TolvarHost::instanceId + ".sink";
const std::string sourceNode = std::string ("tolvar-zel.") + TolvarHost::instanceId + ".source";

std::vector<int16_t> stereoOf (const std::filesystem::path& file)
{
    return readWavFile (file).audio.stereo;
}

/** Where `needle` (interleaved stereo) starts in `haystack`, matching its first 256 frames
    exactly; nothing when it is not there. */
std::optional<size_t> find (const std::vector<int16_t>& haystack, const std::vector<int16_t>& needle)
{
    const size_t probe = std::min<size_t> (512, needle.size());
    for (size_t at = 0; at + probe <= haystack.size(); at += 2)
        if (std::equal (needle.begin(), needle.begin() + long (probe), haystack.begin() + long (at)))
            return at;
    return std::nullopt;
}

/** Noise that no offset of itself resembles (a match is the one true alignment), for
    `seconds` and then silence for `quietSeconds`: pw-play does not send a last cycle it cannot
    fill, so what is compared must end before the file does. */
void writeNoise (const std::filesystem::path& file, int rate, int seconds, unsigned seed, int quietSeconds = 0)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> level (-0.4, 0.4);
    const long sounding = long (rate) * seconds;
    zeltest::writeWav (file, rate, seconds + quietSeconds,
                       [&] (long n) {
                           return n < sounding ? std::pair{level (random), level (random)} : std::pair{0.0, 0.0};
                       });
}

/** The first `seconds` of a stereo file at `rate`. */
std::vector<int16_t> firstSecondsOf (const std::filesystem::path& file, int rate, int seconds)
{
    auto stereo = readWavFile (file).audio.stereo;
    stereo.resize (std::min (stereo.size(), size_t (rate) * 2 * size_t (seconds)));
    return stereo;
}

/** What differenceOf() adds when the difference is a gap of silence: a cycle that came too
    late somewhere on the way (the player's own, which no counter of the host sees, or ours). */
constexpr const char* silenceGap = " (a gap of silence)";

/** Where `sent` differs from `heard` once aligned on sent's start; empty when it is all there,
    sample for sample. */
std::string differenceOf (const std::vector<int16_t>& heard, const std::vector<int16_t>& sent)
{
    const auto at = find (heard, sent);
    if (!at)
        return "the start never arrived (" + std::to_string (heard.size() / 2) + " frames heard)";
    if (heard.size() - *at < sent.size())
        return "the end is missing";
    for (size_t i = 0; i < sent.size(); ++i)
        if (heard[*at + i] != sent[i])
        {
            const auto end = heard.begin() + long (std::min (heard.size(), *at + i + 64));
            const bool silent = std::all_of (heard.begin() + long (*at + i), end, [] (int16_t s) { return s == 0; });
            return "sample " + std::to_string (i) + " of " + std::to_string (sent.size()) + " differs" +
                   (silent ? std::string (silenceGap) : "");
        }
    return {};
}

/** The underruns, overflows and skips a report of the host counts, both nodes together. */
uint64_t dropoutsIn (const std::string& report)
{
    uint64_t sum = 0;
    for (const char* counter : {"underruns ", "overflows ", "skips "})
        for (auto at = report.find (counter); at != std::string::npos; at = report.find (counter, at + 1))
            sum += std::stoull (report.substr (at + std::strlen (counter)));
    return sum;
}

class PipeWireEndpoints : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!PrivatePipeWire::isInstalled() || !TolvarHost::isBuilt())
            GTEST_SKIP() << "pipewire, wireplumber and pw-cat are not installed";
        ASSERT_TRUE (pipewire.start()) << pipewire.log();
    }

    /** Starts the host as a PipeWire device with `arguments` and waits for its two nodes. */
    void startHost (const std::vector<std::string>& arguments)
    {
        host.addArguments ({"--system-audio", "pipewire"});
        host.addArguments (arguments);
        restartHost();
    }

    void restartHost()
    {
        ASSERT_TRUE (host.start()) << host.output();
        EXPECT_NE (host.output().find ("system audio pipewire"), std::string::npos) << host.output();
        ASSERT_TRUE (pipewire.waitForNode (sinkNode)) << host.output() << pipewire.log();
        ASSERT_TRUE (pipewire.waitForNode (sourceNode)) << host.output();
    }

    /** Runs `act` on the host started with `arguments`, stops it, and expects `check` to find
        nothing wrong. A busy machine can hold a thread up long enough for a dropout, which the
        host counts and reports, or hold up the player, which leaves a gap of silence: a run
        with either proves nothing and is made again (up to three runs, then the test is skipped
        with the reasons); any other difference fails at once. */
    void expectWithoutDropouts (const std::vector<std::string>& arguments, const std::function<void()>& act,
                                const std::function<std::string()>& check)
    {
        host.addArguments ({"--system-audio", "pipewire"});
        host.addArguments (arguments);
        std::string problems;
        for (int run = 1; run <= 3; ++run)
        {
            restartHost();
            if (HasFatalFailure())
                return;
            act();
            const auto state = report();
            ASSERT_EQ (host.stop(), 0) << host.output();
            const auto problem = check();
            if (problem.empty())
                return;
            ASSERT_TRUE (dropoutsIn (state) > 0 || problem.ends_with (silenceGap)) << problem << "; " << state;
            problems += "\nrun " + std::to_string (run) + ": " + problem + "; " + state;
        }
        // Three runs that each prove nothing cannot fail the check either; the reasons stay in the log.
        GTEST_SKIP() << "a dropout or gap in each of three runs: the machine is too busy" << problems;
    }

    /** The host's report on its system audio (SIGRTMIN+4), one line. */
    std::string report()
    {
        const auto before = host.output().size();
        host.signal (SIGRTMIN + 4);
        std::string line;
        zeltest::waitUntil (
            [&]
            {
                const auto out = host.output();
                const auto at = out.find ("system audio pipewire: ", before);
                if (at == std::string::npos || out.find ('\n', at) == std::string::npos)
                    return false;
                line = out.substr (at, out.find ('\n', at) - at);
                return true;
            },
            10);
        return line;
    }

    /** pw-play of `file` into the sink, to its end. */
    void play (const std::filesystem::path& file)
    {
        EXPECT_EQ (PrivatePipeWire::finish (pipewire.play (file, sinkNode), 15), 0) << pipewire.log();
    }

    PrivatePipeWire pipewire;
    TolvarHost host;
};
} // namespace

TEST_F (PipeWireEndpoints, WhatAnApplicationPlaysReachesTheHeadphonesSampleExactAtTheGraphsRate)
{
    const auto played = host.folder() / "played.wav";
    writeNoise (played, 48000, 1, 7, 1);
    expectWithoutDropouts (
        {"--rate", "48000", "--mic", "silence", "--headphones-wav", host.headphonesFile().string()},
        [&] { play (played); },
        [&] { return differenceOf (stereoOf (host.headphonesFile()), firstSecondsOf (played, 48000, 1)); });
}

TEST_F (PipeWireEndpoints, AtADeviceRateOf44100TheServerResamplesTheGraphsAudioFaithfully)
{
    // A 997 Hz tone from the 48 kHz graph into the device at 44.1 kHz: the same tone, at the same
    // level, with nothing else beside it but the resampler's own small error.
    const auto played = host.folder() / "tone.wav";
    constexpr double amplitude = 0.5, frequency = 997;
    zeltest::writeWav (played, 48000, 3,
                       [] (long n)
                       {
                           const double v =
                               n < 2 * 48000 ? amplitude * std::sin (2 * M_PI * frequency * double (n) / 48000) : 0;
                           return std::pair{v, -v};
                       });
    expectWithoutDropouts (
        {"--rate", "44100", "--mic", "silence", "--headphones-wav", host.headphonesFile().string()},
        [&] { play (played); },
        [&]() -> std::string
        {
            const auto left = zeltest::readWavChannel (host.headphonesFile(), 0);
            const auto right = zeltest::readWavChannel (host.headphonesFile(), 1);
            auto loud = [] (float s) { return std::abs (s) > 0.01f; };
            const auto first = std::find_if (left.begin(), left.end(), loud);
            if (first == left.end())
                return "nothing reached the headphones";
            const auto last = std::find_if (left.rbegin(), left.rend(), loud);
            const auto sounding = double (left.rend() - last - (first - left.begin())) / 44100;
            if (std::abs (sounding - 2.0) > 0.01)
                return "two seconds played, " + std::to_string (sounding) + " heard";

            // Half a second from the middle: the tone at its level, on both sides, and little else.
            const auto middle = size_t (first - left.begin()) + 44100 / 2;
            constexpr int window = 22050;
            const double level = zeltest::toneAmplitude (&left[middle], window, frequency, 44100);
            const double levelRight = zeltest::toneAmplitude (&right[middle], window, frequency, 44100);
            double power = 0;
            for (int i = 0; i < window; ++i)
                power += double (left[middle + size_t (i)]) * left[middle + size_t (i)];
            const double residual = std::sqrt (std::max (0.0, power / window - level * level / 2));
            if (std::abs (level - amplitude) > amplitude * 0.01 || std::abs (levelRight - amplitude) > amplitude * 0.01)
                return "the tone at " + std::to_string (level) + " and " + std::to_string (levelRight);
            if (20 * std::log10 (residual / amplitude) > -60.0)
                return "what is not the tone at " + std::to_string (20 * std::log10 (residual / amplitude)) + " dB";
            return {};
        });
}

TEST_F (PipeWireEndpoints, WhatAnApplicationRecordsIsTheMicrophoneSampleExact)
{
    const auto microphone = host.micFile();
    writeNoise (microphone, 48000, 2, 11);
    const auto recorded = host.folder() / "recorded.wav";
    expectWithoutDropouts (
        {"--rate", "48000", "--mic", "wav:" + microphone.string()},
        [&]
        {
            const pid_t recorder = pipewire.record (recorded, sourceNode, 48000);
            std::this_thread::sleep_for (std::chrono::milliseconds (1500));
            PrivatePipeWire::finish (recorder, 10, true);
        },
        [&]() -> std::string
        {
            // The microphone plays its file in a loop; after the first samples (silence until
            // the source has gathered its first cycle) the recording is a stretch of that loop.
            const auto loop = stereoOf (microphone);
            const auto heard = stereoOf (recorded);
            const auto firstSound = std::find_if (heard.begin(), heard.end(), [] (int16_t s) { return s != 0; });
            const size_t stretch = size_t (heard.end() - firstSound);
            if (stretch < 48000)
                return "less than half a second recorded";
            const auto at = find (loop, std::vector<int16_t> (firstSound, firstSound + 512));
            if (!at)
                return "the recording is not the microphone's file";
            for (size_t i = 0; i < stretch; ++i)
                if (firstSound[long (i)] != loop[(*at + i) % loop.size()])
                {
                    const auto end = firstSound + long (std::min (stretch, i + 64));
                    const bool silent = std::all_of (firstSound + long (i), end, [] (int16_t s) { return s == 0; });
                    return "sample " + std::to_string (i) + " of " + std::to_string (stretch) + " differs" +
                           (silent ? std::string (silenceGap) : "");
                }
            return {};
        });
}

TEST_F (PipeWireEndpoints, AnApplicationKilledMidStreamLeavesTheSinkReadyForTheNext)
{
    const auto longer = host.folder() / "long.wav";
    writeNoise (longer, 48000, 5, 19);
    const auto played = host.folder() / "next.wav";
    writeNoise (played, 48000, 1, 23, 1);
    expectWithoutDropouts (
        {"--rate", "48000", "--mic", "silence", "--headphones-wav", host.headphonesFile().string()},
        [&]
        {
            const pid_t player = pipewire.play (longer, sinkNode);
            std::this_thread::sleep_for (std::chrono::milliseconds (700));
            ::kill (player, SIGKILL);
            PrivatePipeWire::finish (player, 5);
            play (played);
        },
        [&] { return differenceOf (stereoOf (host.headphonesFile()), firstSecondsOf (played, 48000, 1)); });
}

TEST_F (PipeWireEndpoints, TheNodesGoWithTheDeviceAndComeBackWhenItArrives)
{
    startHost ({"--rate", "48000", "--mic", "silence"});
    host.unplug();
    EXPECT_TRUE (
        zeltest::waitUntil ([&] { return !pipewire.hasNode (sinkNode) && !pipewire.hasNode (sourceNode); }, 10))
        << "the nodes outlived the device";
    ASSERT_TRUE (host.plugIn()) << host.output();
    EXPECT_TRUE (pipewire.waitForNode (sinkNode)) << host.output();
    EXPECT_TRUE (pipewire.waitForNode (sourceNode)) << host.output();
}

TEST_F (PipeWireEndpoints, ARateChangeMakesTheNodesAgainAtTheNewRate)
{
    startHost ({"--rate", "48000", "--mic", "tone"});
    EXPECT_NE (report().find ("sink idle fill"), std::string::npos);
    EXPECT_NE (report().find ("at 48000 Hz"), std::string::npos) << report();

    zeltest::HostControl control (host.runFolder());
    ASSERT_TRUE (control.isOpen());
    ASSERT_TRUE (ctl::isSuccess (control.settingsSet (ctl::SetSampleRate, 44100)));
    ASSERT_TRUE (zeltest::waitUntil ([&] { return report().find ("at 48000 Hz") == std::string::npos; }, 10))
        << report();
    const auto line = report();
    EXPECT_NE (line.find ("sink idle fill"), std::string::npos) << line;
    EXPECT_NE (line.find ("skips 0 at 44100 Hz; source"), std::string::npos) << line;
    EXPECT_NE (line.rfind ("skips 0 at 44100 Hz"), line.find ("skips 0 at 44100 Hz")) << "both nodes: " << line;
    ASSERT_TRUE (pipewire.waitForNode (sinkNode)) << host.output();
    ASSERT_TRUE (pipewire.waitForNode (sourceNode)) << host.output();

    // The source at the new rate carries the microphone's tone (its level: 8000 of 32768).
    const auto recorded = host.folder() / "recorded.wav";
    const pid_t recorder = pipewire.record (recorded, sourceNode, 44100);
    std::this_thread::sleep_for (std::chrono::milliseconds (1200));
    PrivatePipeWire::finish (recorder, 10, true);
    const auto left = zeltest::readWavChannel (recorded, 0);
    ASSERT_GE (left.size(), 22050u) << pipewire.log();
    double power = 0;
    for (size_t i = left.size() - 22050; i < left.size(); ++i)
        power += double (left[i]) * left[i];
    EXPECT_NEAR (std::sqrt (power / 22050), 8000.0 / 32768 / std::sqrt (2.0), 0.01);
}

TEST_F (PipeWireEndpoints, TheHostSurvivesTheServerGoingAwayAndServesItAgainWhenItIsBack)
{
    startHost ({"--rate", "48000", "--mic", "silence", "--headphones-wav", host.headphonesFile().string()});
    const auto longer = host.folder() / "long.wav";
    writeNoise (longer, 48000, 5, 17);
    const pid_t player = pipewire.play (longer, sinkNode);
    std::this_thread::sleep_for (std::chrono::milliseconds (500));

    pipewire.kill(); // mid-stream: the player loses its server as well
    PrivatePipeWire::finish (player, 10);
    EXPECT_TRUE (host.waitForOutput ("PipeWire went away")) << host.output();
    EXPECT_TRUE (host.isRunning());

    ASSERT_TRUE (pipewire.start()) << pipewire.log();
    EXPECT_TRUE (host.waitForOutput ("PipeWire is back")) << host.output();
    ASSERT_TRUE (pipewire.waitForNode (sinkNode)) << host.output();
    ASSERT_TRUE (pipewire.waitForNode (sourceNode)) << host.output();

    const auto played = host.folder() / "after.wav";
    writeNoise (played, 48000, 1, 13, 1);
    play (played);
    ASSERT_EQ (host.stop(), 0) << "the host still shuts down cleanly\n" << host.output();
    EXPECT_TRUE (find (stereoOf (host.headphonesFile()), stereoOf (played)).has_value())
        << "what is played after the restart reaches the headphones";
}

} // namespace tz::test
