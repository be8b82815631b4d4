/*
 * Plays a constant 700 through a render endpoint and expects it at the headphones, while a capture
 * endpoint must fill a memory sink with 1000. Both endpoints are built on one filter, so they
 * share its pins and a second render endpoint has to wait for the first to close. The playback
 * test opens both, starts the engines and then steps time with run, which services the endpoints
 * before each advance.
 */
#include "driver/endpoint/sim/SimCaptureEndpoint.h"
#include "driver/endpoint/sim/SimRenderEndpoint.h"
#include "protocol/ControlPacket.h"
#include "tests/driver/core/EngineFixture.h"

namespace tz
{
namespace
{
class SimEndpoints : public test::EngineFixture
{
protected:
    void run (std::chrono::milliseconds duration)
    {
        // Time moves in whole 5 ms steps, so 60 ms is 12 passes and a duration between steps is
        // rounded up.
        for (auto t = std::chrono::milliseconds (0); t < duration; t += std::chrono::milliseconds (5))
        {
            render.service();
            capture.service();
            sim.advance (std::chrono::milliseconds (5));
        }
    }

    AudioFilter filter{48000, device.pins};
    test::ConstantSource playback{700};
    MemorySink recorded{1 << 18};
    SimRenderEndpoint render{filter, playback};
    SimCaptureEndpoint capture{filter, recorded};
};
} // namespace

TEST_F (SimEndpoints, PlaybackReachesTheHeadphonesAndTheMicrophoneTheRecording)
{
    ASSERT_EQ (render.open(), ctl::StatusSuccess);
    ASSERT_EQ (capture.open(), ctl::StatusSuccess);
    device.startEngines();

    // The first 60 ms are run and thrown away, so start-up samples cannot break the exact
    // comparisons below.
    run (std::chrono::milliseconds (60));
    headphones.clear();
    recorded.clear();
    run (std::chrono::milliseconds (100));

    const auto played = headphones.samples();
    // Stereo at 48000 Hz is 96 samples a millisecond, so 100 ms must give exactly 9600.
    ASSERT_EQ (played.size(), 100u * 96);
    for (auto s : played)
        ASSERT_EQ (s, 700);

    const auto captured = recorded.samples();
    ASSERT_GE (captured.size(), 80u * 96) << "whole 10 ms frames, one or two still filling";
    for (auto s : captured)
        ASSERT_EQ (s, 1000);
    EXPECT_GT (render.openPin()->position(), 0u);

    // Closing playback leaves the headphones silent and the pin's slot empty.
    render.close();
    EXPECT_FALSE (device.pins.hasRenderPin());
    run (std::chrono::milliseconds (40));
    headphones.clear();
    run (std::chrono::milliseconds (20));
    for (auto s : headphones.samples())
        ASSERT_EQ (s, 0);
}

TEST_F (SimEndpoints, TheFilterOpensOneInstanceOfEachStreamingPinAndNoBridgePin)
{
    ASSERT_EQ (render.open(), ctl::StatusSuccess);

    SimRenderEndpoint second (filter, playback);
    EXPECT_NE (second.open(), ctl::StatusSuccess);
    EXPECT_EQ (filter.createPin (filters::headphoneBridgePin, 2, 192), nullptr);
    EXPECT_EQ (filter.createPin (filters::microphoneBridgePin, 2, 192), nullptr);
    EXPECT_EQ (filter.createPin (7, 2, 192), nullptr);

    render.close();
    EXPECT_EQ (second.open(), ctl::StatusSuccess) << "the instance is free again";

    // The filter was built for 48000 Hz, so of two ranges that differ only in rate just this one
    // may match.
    const auto stereo48k =
        ks::encodeAudioRange ({ks::formatTypeAudio, ks::subtypePcm, ks::specifierDSound, 2, 16, 16, 48000, 48000});
    const auto stereo44k =
        ks::encodeAudioRange ({ks::formatTypeAudio, ks::subtypePcm, ks::specifierDSound, 2, 16, 16, 44100, 44100});
    std::array<uint8_t, 104> format{};
    EXPECT_EQ (filter.intersect (filters::recordingPin, stereo48k, format).status, ctl::StatusSuccess);
    EXPECT_EQ (filter.intersect (filters::recordingPin, stereo44k, format).status, ctl::StatusNoMatch);
}

} // namespace tz
