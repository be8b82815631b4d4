// The shipped PipeWire filter chain on a PipeWire of the test's own: a stand-in microphone (a
// loopback whose sink side a player feeds), the chain run from the shipped configuration with
// the build's LV2 bundles, and the virtual source it makes recorded while noise plays.
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivatePipeWire.h"
#include "tests/support/TestWav.h"

#include "dsp/VoiceNoiseReducer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>

namespace
{
using zeltest::PrivatePipeWire;

constexpr int rate = 48000;

/** RMS of one second from 4 s after the sound starts (the reducer has settled on the noise by
    then); 0 when the recording is too short. */
double settledLevel (const std::vector<float>& samples)
{
    size_t onset = 0;
    while (onset < samples.size() && std::abs (samples[onset]) < 1e-3f)
        ++onset;
    const auto start = onset + (size_t)(4 * rate);
    if (start + rate > samples.size())
        return 0.0;
    double sum = 0.0;
    for (size_t i = start; i < start + rate; ++i)
        sum += (double)samples[i] * samples[i];
    return std::sqrt (sum / rate);
}

std::string contentsOf (const std::filesystem::path& file)
{
    std::ifstream in (file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Child
{
    pid_t pid;
    ~Child()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }
};

TEST (Lv2FilterChain, TheVirtualSourceCarriesTheMicrophoneWithItsNoiseReduced)
{
    if (!PrivatePipeWire::isInstalled())
        GTEST_SKIP() << "PipeWire is not installed";
    PrivatePipeWire pipewire;
    ASSERT_TRUE (pipewire.start()) << pipewire.log();
    const auto folder = pipewire.folder();

    const Child microphone{zeltest::startChild (
        {"/usr/bin/pw-loopback", "--channels", "1", "--capture-props",
         "media.class=Audio/Sink node.name=zeltest.mic.in audio.position=[MONO]", "--playback-props",
         "media.class=Audio/Source node.name=zeltest.mic audio.position=[MONO]"},
        folder / "loopback.log")};
    ASSERT_TRUE (pipewire.waitForNode ("zeltest.mic")) << pipewire.log();

    // The shipped chain, pinned to the stand-in microphone as its README section tells.
    auto configuration = contentsOf (ZEL_TEST_FILTER_CHAIN_CONF);
    const std::string passive = "node.passive = true";
    const auto at = configuration.find (passive);
    ASSERT_NE (at, std::string::npos);
    configuration.insert (at + passive.size(), "\n                target.object = \"zeltest.mic\"");
    const auto pinned = folder / "zel-voice-denoise.conf";
    std::ofstream (pinned) << configuration;

    const Child chain{zeltest::startChild ({"/usr/bin/pipewire", "-c", pinned.string()}, folder / "chain.log",
                                           {"LV2_PATH=" ZEL_TEST_BUILT_LV2})};
    ASSERT_TRUE (pipewire.waitForNode ("zel_voice_denoise")) << pipewire.log();

    const auto noise = folder / "noise.wav";
    std::mt19937 random (5);
    std::uniform_real_distribution<float> uniform (-0.05f, 0.05f);
    zeltest::writeWav (noise, rate, 6,
                       [&] (long)
                       {
                           const auto v = uniform (random);
                           return std::pair{v, v};
                       });

    const auto denoised = folder / "denoised.wav", direct = folder / "direct.wav";
    const auto recorder = pipewire.record (denoised, "zel_voice_denoise", rate);
    const auto reference = pipewire.record (direct, "zeltest.mic", rate);
    EXPECT_EQ (PrivatePipeWire::finish (pipewire.play (noise, "zeltest.mic.in"), 20), 0) << pipewire.log();
    PrivatePipeWire::finish (recorder, 10, true);
    PrivatePipeWire::finish (reference, 10, true);

    const auto heard = settledLevel (zeltest::readWavChannel (direct, 0));
    const auto cleaned = settledLevel (zeltest::readWavChannel (denoised, 0));
    ASSERT_GT (heard, 0.005) << pipewire.log();
    ASSERT_GT (cleaned, 0.0) << pipewire.log() << contentsOf (folder / "chain.log");
    // The chain runs the reducer at its defaults: it lowers the noise as the reducer itself
    // does with them, on what the microphone carried.
    auto played = zeltest::readWavChannel (noise, 0);
    const auto original = played;
    zeldsp::VoiceNoiseReducer reducer;
    reducer.prepare (rate, 1);
    for (size_t at = 0; at + 480 <= played.size(); at += 480)
    {
        float* channels[] = {played.data() + at};
        reducer.process (channels, 1, 480);
    }
    const auto expected = 20.0 * std::log10 (settledLevel (played) / settledLevel (original));
    const auto lowered = 20.0 * std::log10 (cleaned / heard);
    EXPECT_LT (expected, -15.0);
    EXPECT_NEAR (lowered, expected, 2.0) << pipewire.log();
}

} // namespace
