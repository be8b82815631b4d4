// The device as a sink and a source of a real PipeWire server of the test's own: the host with
// its simulated headset, applications playing and recording through pw-play and pw-record, and
// the server going away and coming back mid-stream.
#include "driver/sound/WavFile.h"
#include "tests/support/PrivatePipeWire.h"
#include "tests/support/TestWav.h"
#include "tests/support/TolvarHost.h"
#include "tests/support/WaitUntil.h"

#include <cmath>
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

class PipeWireEndpoints : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!PrivatePipeWire::isInstalled() || !TolvarHost::isBuilt())
            GTEST_SKIP() << "pipewire, wireplumber and pw-cat are not installed";
        ASSERT_TRUE (pipewire.start()) << pipewire.log();
    }

    /** Starts the host as a PipeWire device and waits for its two nodes. */
    void startHost (const std::vector<std::string>& arguments)
    {
        host.addArguments ({"--system-audio", "pipewire"});
        host.addArguments (arguments);
        ASSERT_TRUE (host.start()) << host.output();
        EXPECT_NE (host.output().find ("system audio pipewire"), std::string::npos) << host.output();
        ASSERT_TRUE (pipewire.waitForNode (sinkNode)) << host.output() << pipewire.log();
        ASSERT_TRUE (pipewire.waitForNode (sourceNode)) << host.output();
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
    startHost ({"--rate", "48000", "--mic", "silence", "--headphones-wav", host.headphonesFile().string()});

    play (played);
    ASSERT_EQ (host.stop(), 0) << host.output();

    const auto sent = firstSecondsOf (played, 48000, 1);
    const auto heard = stereoOf (host.headphonesFile());
    const auto at = find (heard, sent);
    ASSERT_TRUE (at.has_value()) << "the start of the file never reached the headphones; " << heard.size() / 2
                                 << " frames heard";
    ASSERT_GE (heard.size() - *at, sent.size()) << "the file's tail is missing";
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ (heard[*at + i], sent[i]) << "sample " << i << " of " << sent.size();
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
    startHost ({"--rate", "44100", "--mic", "silence", "--headphones-wav", host.headphonesFile().string()});

    play (played);
    ASSERT_EQ (host.stop(), 0) << host.output();

    const auto left = zeltest::readWavChannel (host.headphonesFile(), 0);
    const auto right = zeltest::readWavChannel (host.headphonesFile(), 1);
    const auto first = std::find_if (left.begin(), left.end(), [] (float s) { return std::abs (s) > 0.01f; });
    ASSERT_NE (first, left.end()) << "nothing reached the headphones";
    const auto last = std::find_if (left.rbegin(), left.rend(), [] (float s) { return std::abs (s) > 0.01f; });
    const auto sounding = double (left.rend() - last - (first - left.begin()));
    EXPECT_NEAR (sounding / 44100, 2.0, 0.02) << "two seconds played, two heard";

    // Half a second from the middle.
    const auto middle = size_t (first - left.begin()) + 44100 / 2;
    constexpr int window = 22050;
    ASSERT_LE (middle + window, left.size());
    const double level = zeltest::toneAmplitude (&left[middle], window, frequency, 44100);
    EXPECT_NEAR (level, amplitude, amplitude * 0.01);
    EXPECT_NEAR (zeltest::toneAmplitude (&right[middle], window, frequency, 44100), amplitude, amplitude * 0.01);

    double power = 0;
    for (int i = 0; i < window; ++i)
        power += double (left[middle + size_t (i)]) * left[middle + size_t (i)];
    const double residual = std::sqrt (std::max (0.0, power / window - level * level / 2));
    EXPECT_LT (20 * std::log10 (residual / amplitude), -60.0) << "what is not the tone, against the tone";
}

TEST_F (PipeWireEndpoints, WhatAnApplicationRecordsIsTheMicrophoneSampleExact)
{
    const auto microphone = host.micFile();
    writeNoise (microphone, 48000, 2, 11);
    startHost ({"--rate", "48000", "--mic", "wav:" + microphone.string()});

    const auto recorded = host.folder() / "recorded.wav";
    const pid_t recorder = pipewire.record (recorded, sourceNode, 48000);
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    PrivatePipeWire::finish (recorder, 10, true);

    // The microphone plays its file in a loop; after the first samples (silence until the
    // source has gathered its first cycle) the recording is a stretch of that loop.
    const auto loop = stereoOf (microphone);
    const auto heard = stereoOf (recorded);
    auto firstSound = std::find_if (heard.begin(), heard.end(), [] (int16_t s) { return s != 0; });
    ASSERT_NE (firstSound, heard.end()) << "the recording is silent";
    const std::vector<int16_t> start (firstSound, firstSound + std::min<long> (512, heard.end() - firstSound));
    const auto at = find (loop, start);
    ASSERT_TRUE (at.has_value()) << "the recording is not the microphone's file";

    const size_t stretch = size_t (heard.end() - firstSound);
    ASSERT_GE (stretch, 48000u) << "at least half a second recorded";
    for (size_t i = 0; i < stretch; ++i)
        ASSERT_EQ (firstSound[long (i)], loop[(*at + i) % loop.size()]) << "sample " << i << " of " << stretch;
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
