/*
 * Drives the period mixer one USB period at a time and checks what reaches the capture pin, the
 * ASIO ring towards the program and the headphone packet set. Sources have to be queued before the
 * period runs, and the results are read back afterwards. The first tests compare against sample
 * values and byte counts worked out by hand; the later ones compare against a plain scalar model,
 * and against the integer formula for the sample kernels. The model takes its matrix from
 * buildRouting, so a wrong table entry would not show there: the literal numbers in the routing
 * tests are what hold the table in place.
 */
#include "driver/core/mixing/SampleKernels.h"
#include "protocol/ControlPacket.h"
#include "tests/driver/core/mixing/MixerFixture.h"

#include <algorithm>

namespace tz
{
namespace
{
using test::stereo;

// GoogleTest builds a new fixture for each TEST_F, so every test here starts with empty rings and
// with both pins running at position 0.
class PeriodMixerPeriod : public test::MixerFixture
{
};
} // namespace

TEST_F (PeriodMixerPeriod, WorkedPeriodMovesEachStreamByItsShareOfTheFourPackets)
{
    openAsio();
    queuePlayback ({1000, 2000}, 3840);
    offerCaptureRoom (3840);
    // 202 frames are 2424 bytes. The ten frames beyond the period must stay queued, which shows
    // that the mixer takes what the period needs and does not drain the ring.
    queueAsioOutput (192 + 10, {1, 2, 3, 4, 5, 6});

    // 768 bytes of stereo input are 192 frames of 4 bytes. The same 192 frames take 12 bytes each
    // with six channels, hence p = 2304, and a stereo stream moves a third of that.
    runPeriod (100, 200); // 4 packets x 192 bytes: c = 768, p = 2304

    EXPECT_EQ (render.position(), 768u) << "p/3 bytes of playback pulled";
    EXPECT_EQ (capture.position(), 768u) << "p/3 bytes of recording pushed";
    EXPECT_EQ (device.asioStream.toDevice.fill(), 120u) << "2304 bytes of ASIO output taken, the rest stays";
    EXPECT_EQ (device.asioStream.fromDevice.fill(), 2304u);

    std::vector<uint32_t> lengths;
    const auto out = headphones (&lengths);
    EXPECT_EQ (lengths, (std::vector<uint32_t>{192, 192, 192, 192}));
    EXPECT_EQ (out.size(), 384u);
}

TEST (PeriodMixerRouting, EveryRowOfTheRoutingTableReachesItsBuses)
{
    // Sources: microphone (11, 12), playback (21, 22), ASIO output channels 31..36.
    struct Row
    {
        const char* what;
        bool asio, monitor, processMusic;
        std::vector<int16_t> recording, asioInput, headphones;
    };
    // The source values differ, so a sum tells which sources reached a bus. Without ASIO,
    // monitoring adds the microphone to playback: 11 + 21 = 32. With ASIO it adds output 1
    // instead: 31 + 21 = 52. With the music switch as well, playback goes to the program on inputs
    // 3-4 and the headphones get outputs 3-4 in its place: 33 + 31 = 64.
    const Row rows[]{
        {"no ASIO", false, false, false, {11, 12}, {}, {21, 22}},
        {"no ASIO, monitor", false, true, false, {11, 12}, {}, {32, 34}},
        {"ASIO", true, false, false, {31, 32}, {11, 12, 0, 0, 0, 0}, {21, 22}},
        {"ASIO, monitor", true, true, false, {31, 32}, {11, 12, 0, 0, 0, 0}, {52, 54}},
        {"ASIO, music", true, false, true, {31, 32}, {11, 12, 21, 22, 0, 0}, {33, 34}},
        {"ASIO, monitor, music", true, true, true, {31, 32}, {11, 12, 21, 22, 0, 0}, {64, 66}},
        {"no ASIO, music switch has no effect", false, false, true, {11, 12}, {}, {21, 22}},
    };

    for (const auto& row : rows)
    {
        test::ConstantSources sources;
        sources.asioRunning = row.asio;
        // A new device context is built for every row, so neither a switch nor a queued sample
        // carries over from the row before.
        const auto out = test::mixOnePeriod (sources,
                                             [&row] (LiveSettings& s)
                                             {
                                                 s.switchMonitor = row.monitor ? 1 : 0;
                                                 s.switchProcessMusic = row.processMusic ? 1 : 0;
                                             });
        EXPECT_EQ (out.recording, row.recording) << row.what;
        EXPECT_EQ (out.asioInput, row.asioInput) << row.what;
        EXPECT_EQ (out.headphones, row.headphones) << row.what;
    }
}

TEST (PeriodMixerRouting, MutesAndTheSwapActOnTheirPathsOnly)
{
    struct Case
    {
        const char* what;
        // A pointer to member lets the table name the switch; the settings lambda turns it on for
        // that case alone, on top of the monitor and music switches.
        std::atomic<int32_t> LiveSettings::*switchOn;
        bool asio;
        std::vector<int16_t> recording, asioInput, headphones;
    };
    // With monitor and music on, a closed microphone leaves the headphones 21 without ASIO,
    // playback alone, but does not change the 64 they get with ASIO, since that comes from outputs
    // 1 and 3. Closing live silences the recording only: the monitor sum of 32 and 34 remains. The
    // swap turns that pair round in the headphones and leaves the recording as it was.
    const Case cases[]{
        {"close mic, monitor path too", &LiveSettings::switchCloseMic, false, {0, 0}, {}, {21, 22}},
        {"close mic, ASIO path too", &LiveSettings::switchCloseMic, true, {31, 32}, {0, 0, 21, 22, 0, 0}, {64, 66}},
        {"close music", &LiveSettings::switchCloseMusic, false, {11, 12}, {}, {11, 12}},
        {"close music before ASIO", &LiveSettings::switchCloseMusic, true, {31, 32}, {11, 12, 0, 0, 0, 0}, {64, 66}},
        {"close live", &LiveSettings::switchCloseLive, false, {0, 0}, {}, {32, 34}},
        {"swap", &LiveSettings::switchLrReverse, false, {11, 12}, {}, {34, 32}},
    };

    for (const auto& c : cases)
    {
        test::ConstantSources sources;
        sources.asioRunning = c.asio;
        const auto out = test::mixOnePeriod (sources,
                                             [&c] (LiveSettings& s)
                                             {
                                                 s.switchMonitor = 1;
                                                 s.switchProcessMusic = 1;
                                                 s.*c.switchOn = 1;
                                             });
        EXPECT_EQ (out.recording, c.recording) << c.what;
        EXPECT_EQ (out.asioInput, c.asioInput) << c.what;
        EXPECT_EQ (out.headphones, c.headphones) << c.what;
    }
}

TEST (PeriodMixerRouting, ScaledAndSummedSamplesSaturateInsteadOfWrapping)
{
    struct Case
    {
        const char* what;
        int32_t play12vol, rec12vol, playmainvol, recmainvol, mic6db;
        int16_t mic, playback;
        bool monitor;
        int16_t recording, headphone;
    };
    // Volumes are percentages in integer arithmetic, with results held to -32767..32767. Playback
    // of 30000 at 150 would be 45000 and becomes 32767. The +6 dB switch doubles the microphone
    // gain, so 100 x 150 x 2 / 100 = 300. Half of -3 is -1.5, which truncates to -1, where a
    // rounding shift would give another result.
    const Case cases[]{
        {"two full-scale sources", 100, 100, 100, 100, 0, 32767, 32767, true, 32767, 32767},
        {"two negative full-scale sources", 100, 100, 100, 100, 0, -32767, -32767, true, -32767, -32767},
        {"-32768 alone is limited", 100, 100, 100, 100, 0, -32768, 0, false, -32767, 0},
        {"playback volume 150", 150, 100, 100, 100, 0, 0, 30000, false, 0, 32767},
        {"recording volume 150", 100, 150, 100, 100, 0, 30000, 0, false, 32767, 0},
        {"headphone volume 150", 100, 100, 150, 100, 0, 0, -30000, false, 0, -32767},
        {"mic 150 with +6 dB triples", 100, 100, 100, 150, 1, 100, 0, false, 300, 0},
        {"mic 150 with +6 dB saturates", 100, 100, 100, 150, 1, 20000, 0, false, 32767, 0},
        {"mic gain truncates toward zero", 100, 100, 100, 50, 0, -3, 0, false, -1, 0},
        {"mic +6 dB at 100", 100, 100, 100, 100, 1, -7, 0, false, -14, 0},
    };

    for (const auto& c : cases)
    {
        test::ConstantSources sources;
        sources.micLeft = sources.micRight = c.mic;
        sources.playLeft = sources.playRight = c.playback;
        const auto out = test::mixOnePeriod (sources,
                                             [&c] (LiveSettings& s)
                                             {
                                                 s.play12vol = c.play12vol;
                                                 s.rec12vol = c.rec12vol;
                                                 s.playmainvol = c.playmainvol;
                                                 s.recmainvol = c.recmainvol;
                                                 s.switchMic6DB = c.mic6db;
                                                 s.switchMonitor = c.monitor ? 1 : 0;
                                             });
        EXPECT_EQ (out.recording[0], c.recording) << c.what;
        EXPECT_EQ (out.headphones[0], c.headphone) << c.what;
    }

    // No volume is set here, so the limit has to hold for a lone source at the default settings
    // too, and not only where a gain or a sum could pass the range.
    test::ConstantSources asio;
    asio.asioRunning = true;
    asio.asioOutput = {-32768, 32767, 0, 0, 0, 0};
    EXPECT_EQ (test::mixOnePeriod (asio, [] (LiveSettings&) {}).recording, (std::vector<int16_t>{-32767, 32767}))
        << "ASIO output alone is limited too";
}

TEST_F (PeriodMixerPeriod, PullContinuesIntoTheNextRenderFrameWhenOneRunsShort)
{
    queuePlayback ({1, 2}, 292); // 192 for the first period, 100 left for the second
    queuePlayback ({3, 4}, 3840);
    runPeriod (0, 0, 1); // one packet: 192 bytes of playback needed
    EXPECT_EQ (render.position(), 192u);
    (void)headphones();

    runPeriod (0, 0, 1);
    EXPECT_EQ (render.position(), 384u) << "100 bytes from the first frame, 92 from the next";
    // The 292-byte frame was completed in the middle of the second period, while the 3840-byte
    // frame is still in use, so just the first can be collected here.
    auto* released = render.frames().takeCompleted();
    ASSERT_NE (released, nullptr) << "the exhausted frame goes back to the system";
    EXPECT_EQ (released->size, 292u);

    // headphones() takes the oldest ready set. The first period's set was already taken above, so
    // this one belongs to the second period: 100 bytes are 25 stereo frames, which puts the seam
    // between samples 49 and 50.
    const auto out = headphones();
    ASSERT_EQ (out.size(), 96u);
    EXPECT_EQ (out[0], 1);
    EXPECT_EQ (out[49], 2) << "frame 24 still comes from the first render frame";
    EXPECT_EQ (out[50], 3) << "frame 25 comes from the next render frame";
    EXPECT_EQ (out[95], 4);
}

TEST_F (PeriodMixerPeriod, PlaybackIsSilentWhenTheNextFrameCannotMakeUpTheShortfall)
{
    // One packet needs 192 bytes, but both frames together hold 140. The first period uses up the
    // 100-byte frame, leaves the 40-byte one alone and plays silence throughout, not 25 frames of
    // sound followed by a gap. The position advances by the bytes used up, even though they were
    // not heard.
    queuePlayback ({7, 7}, 100);
    queuePlayback ({9, 9}, 40);
    runPeriod (0, 0, 1);
    EXPECT_EQ (render.position(), 100u) << "the short frame is used up and released";
    EXPECT_EQ (headphones(), std::vector<int16_t> (96, 0));

    runPeriod (0, 0, 1);
    EXPECT_EQ (render.position(), 140u) << "the 40-byte frame still counts but fills no period";
}

TEST_F (PeriodMixerPeriod, PushFillsOneCaptureFrameThenTheNext)
{
    // 292 bytes take the whole first period of 192 and 100 bytes of the second. The other 92
    // bytes, 23 frames, have to open the next frame.
    offerCaptureRoom (292);
    offerCaptureRoom (3840);
    runPeriod (5, 6, 1);
    runPeriod (7, 8, 1);

    EXPECT_EQ (capture.position(), 384u);
    auto* full = capture.frames().takeCompleted();
    ASSERT_NE (full, nullptr);
    // 292 bytes are 146 samples: 0 to 95 come from the first period and 96 to 145 from the second,
    // so index 145 is the right channel of the last frame that fitted.
    const auto first = test::toSamples ({full->data.data(), 292});
    EXPECT_EQ (first[0], 5);
    EXPECT_EQ (first[96], 7) << "the second period continues where the first stopped";
    EXPECT_EQ (first[145], 8);
    EXPECT_EQ (captured (23), stereo (23, 7, 8)) << "92 bytes went into the next frame";
}

TEST_F (PeriodMixerPeriod, AsioFramesStayIntactWhereTheRingsWrapAround)
{
    // Seven packets: 4032 bytes of six-channel frames a period, which does not divide the
    // rings' 92160 bytes, so frames straddle their ends.
    openAsio();
    device.live.switchMonitor = 1;
    // 22 periods come to 88704 bytes, so the 23rd block of 4032 runs past the end of a 92160-byte
    // ring. Sixty periods carry 241920 bytes through the output ring, enough to cross its end
    // twice.
    const size_t p = 7 * 48 * 12;
    std::vector<uint8_t> fromDevice (p);

    for (int period = 0; period < 60; ++period)
    {
        // The value changes with every period, so a block read from the wrong place in a ring
        // shows up as another period's number and not as a plausible sample.
        const auto value = int16_t (100 + period);
        queueAsioOutput (7 * 48, {value, int16_t (-value), 0, 0, 0, 0});
        runPeriod (int16_t (period), 5, 7);

        // No playback is queued, so the monitored headphones carry ASIO output 1 by itself on the
        // left. Taking the set each time also returns it for later periods to use.
        const auto out = headphones();
        ASSERT_EQ (out.size(), 7u * 48 * 2);
        for (size_t f = 0; f < 7 * 48; ++f)
            ASSERT_EQ (out[2 * f], value) << "period " << period << " frame " << f;

        // Keep ten periods waiting for the program so that the ring's head moves on too.
        if (period >= 10)
        {
            ASSERT_TRUE (device.asioStream.fromDevice.pop (fromDevice));
            const auto frames = test::toSamples (fromDevice);
            for (size_t f = 0; f < 7 * 48; ++f)
                ASSERT_EQ (std::vector<int16_t> (frames.begin() + long (6 * f), frames.begin() + long (6 * f + 6)),
                           (std::vector<int16_t>{int16_t (period - 10), 5, 0, 0, 0, 0}))
                    << "period " << period << " frame " << f;
        }
    }
}

TEST_F (PeriodMixerPeriod, APeriodTooLargeForTheMixerBuffersIsIgnored)
{
    openAsio();
    std::vector<uint8_t> huge (23040 - 63);
    std::vector<uint32_t> lengths (120, 192);
    device.mixer.onPeriod (huge, lengths);
    // 7684 bytes are 1921 stereo frames, which would need 23052 bytes with six channels, 12 more
    // than 23040. The stereo input is small enough by itself; it is the widened form that is too
    // large.
    std::vector<uint8_t> tooManyFrames (7684);
    device.mixer.onPeriod (tooManyFrames, lengths);

    EXPECT_EQ (device.packetSets.readyCount(), 0u);
    EXPECT_EQ (device.asioStream.fromDevice.fill(), 0u);
}

TEST_F (PeriodMixerPeriod, AWrittenMatrixLastsOnlyUntilTheNextPeriod)
{
    std::array<uint8_t, routing::bytes> written{};
    // Entries are four bytes each, so this sets the first byte of entry 7. The resulting matrix
    // differs from the one a period builds, which is what makes the overwrite below visible.
    written[4 * 7] = 1;
    ASSERT_TRUE (device.routingMatrix.copyIn (written));

    std::array<uint8_t, routing::bytes> read{};
    ASSERT_TRUE (device.routingMatrix.copyOut (read));
    EXPECT_EQ (read, written);

    // Running a period rebuilds the matrix from the current state, with no ASIO stream, no monitor
    // and no music here, and the written entries are lost.
    runPeriod (0, 0, 1);
    ASSERT_TRUE (device.routingMatrix.copyOut (read));
    std::array<uint8_t, routing::bytes> built{};
    for (size_t k = 0; k < routing::entries; ++k)
        ctl::writeI32 (built, k * 4, buildRouting ({false, false, false})[k]);
    EXPECT_EQ (read, built);

    // 324 entries of four bytes make 1296 bytes. A block one byte short has to be refused, not
    // copied in part.
    EXPECT_FALSE (device.routingMatrix.copyIn (std::span<const uint8_t> (written).first (1295)));
}

TEST (RoutingTable, EntriesSitAtTheirDocumentedIndices)
{
    // The arguments are bus, bus channel, source and source channel, with weights 108, 18, 6 and
    // 1. The last entry is therefore 2 x 108 + 5 x 18 + 2 x 6 + 5 = 323.
    EXPECT_EQ (routing::index (0, 0, 0, 0), 0);
    EXPECT_EQ (routing::index (2, 5, 2, 5), 323);
    EXPECT_EQ (routing::index (1, 2, 0, 1), 108 + 36 + 1);

    const auto m = buildRouting ({true, true, true});
    int set = 0;
    for (auto e : m)
        set += e != 0;
    // With everything on, the recording takes two entries (outputs 1-2), the program's input four
    // (microphone and playback in stereo) and the headphones four (two ASIO outputs for each ear).
    EXPECT_EQ (set, 10);
    EXPECT_EQ (m[size_t (routing::index (routing::headphoneBus, 0, routing::asioOutput, 2))], 1);
    EXPECT_EQ (m[size_t (routing::index (routing::asioInputBus, 3, routing::systemPlayback, 1))], 1);
}

namespace
{
/** The period as a plain sample-by-sample model: six-channel frames for every source and
    bus, the matrix visited entry by entry, each sum saturated. */
struct ModelPeriod
{
    std::vector<int16_t> recording, asioInput, headphones;
};

// The range is symmetric: -32768 becomes -32767. The argument is 64 bits wide so that a product or
// sum can be formed in full before it is limited.
int16_t saturate (int64_t v)
{
    return int16_t (std::clamp<int64_t> (v, -32767, 32767));
}

// Works in the order the results depend on: input gains, then the matrix, then the output volumes,
// limiting after every stage. An early limit cannot be undone later, so moving a gain across the
// matrix would change loud samples. `playback` must hold as many samples as `mic`, and
// `asioOutput` six per frame while ASIO runs.
ModelPeriod modelPeriod (const LiveSettings& s, bool asioRunning, const std::vector<int16_t>& mic,
                         const std::vector<int16_t>& playback, const std::vector<int16_t>& asioOutput)
{
    const size_t frames = mic.size() / 2;
    const auto matrix = buildRouting ({asioRunning, s.switchMonitor != 0, s.switchProcessMusic != 0});

    std::array<std::vector<int16_t>, 3> source;
    for (auto& v : source)
        v.assign (frames * 6, 0);
    for (size_t f = 0; f < frames; ++f)
        for (size_t ch = 0; ch < 2; ++ch)
        {
            const int64_t x = mic[2 * f + ch];
            // The doubling goes into the gain, before the division. A sample of 1 at volume 50
            // with +6 dB gives 1 x 100 / 100 = 1, whereas scaling first would truncate it to 0 and
            // leave nothing to double.
            const int64_t gain = int64_t (s.recmainvol) * (s.switchMic6DB != 0 ? 2 : 1);
            source[routing::deviceInput][6 * f + ch] = s.switchCloseMic != 0 ? 0 : saturate (x * gain / 100);
            if (s.switchCloseMusic == 0)
                source[routing::systemPlayback][6 * f + ch] =
                    saturate (int64_t (playback[2 * f + ch]) * s.play12vol / 100);
        }
    // ASIO output is copied as it comes, without a gain or a limit, so it can still contain -32768
    // when the buses are summed. If ASIO is not running, the source stays at zero.
    if (asioRunning)
        source[routing::asioOutput] = asioOutput;

    std::array<std::vector<int16_t>, 3> bus;
    for (int d = 0; d < routing::buses; ++d)
    {
        bus[size_t (d)].assign (frames * 6, 0);
        for (size_t f = 0; f < frames; ++f)
            for (int i = 0; i < routing::channels; ++i)
            {
                // The sum is limited after each addition, so the order of the terms matters when
                // one is -32768. That value followed by 5 gives -32767 + 5 = -32762, while 5
                // followed by it gives -32763. Changing the nesting of the two loops below could
                // therefore change the expected samples.
                int64_t sum = 0;
                for (int j = 0; j < routing::channels; ++j)
                    for (int src = 0; src < routing::sources; ++src)
                        if (matrix[size_t (routing::index (d, i, src, j))] != 0)
                            sum = saturate (sum + source[size_t (src)][6 * f + size_t (j)]);
                bus[size_t (d)][6 * f + size_t (i)] = int16_t (sum);
            }
    }

    ModelPeriod m;
    // Left empty without ASIO, as the ring towards the program then receives nothing and reads
    // back empty.
    if (asioRunning)
        m.asioInput = bus[routing::asioInputBus];
    for (size_t f = 0; f < frames; ++f)
    {
        // Buses are six channels wide in the model, but the recording and the headphones use only
        // the first two.
        const int64_t l = bus[routing::recordingBus][6 * f], r = bus[routing::recordingBus][6 * f + 1];
        m.recording.push_back (s.switchCloseLive != 0 ? 0 : saturate (l * s.rec12vol / 100));
        m.recording.push_back (s.switchCloseLive != 0 ? 0 : saturate (r * s.rec12vol / 100));

        const int64_t hl = saturate (bus[routing::headphoneBus][6 * f] * int64_t (s.playmainvol) / 100);
        const int64_t hr = saturate (bus[routing::headphoneBus][6 * f + 1] * int64_t (s.playmainvol) / 100);
        m.headphones.push_back (int16_t (s.switchLrReverse != 0 ? hr : hl));
        m.headphones.push_back (int16_t (s.switchLrReverse != 0 ? hl : hr));
    }
    return m;
}

/** Samples that reach both ends of the range often. */
std::vector<int16_t> noise (size_t n, uint32_t seed)
{
    std::vector<int16_t> v (n);
    for (auto& x : v)
    {
        // Unsigned arithmetic wraps by definition, so a seed gives the same samples on every run
        // and a failure can be repeated. The top four bits pick the extremes: one value in sixteen
        // each for -32768 and 32767.
        seed = seed * 1664525u + 1013904223u;
        const uint32_t pick = seed >> 28;
        x = pick == 0 ? int16_t (-32768) : pick == 1 ? int16_t (32767) : int16_t (seed >> 16);
    }
    return v;
}
} // namespace

// Every combination of the switches, several volume sets and period lengths (whole vectors
// and odd tails): the mixer's three outputs equal the model's sample for sample.
TEST (PeriodMixerModel, EveryCombinationOfSwitchesMatchesTheSampleBySampleModel)
{
    struct Volumes
    {
        int32_t play12, rec12, playmain, recmain;
    };
    const Volumes volumes[]{{100, 100, 100, 100}, {90, 120, 80, 110}, {0, 250, 37, 199}, {150, 3, 100, 64}};
    // These are 48, 44 and 384 stereo frames, sent as one full packet, one short packet and eight
    // full packets.
    const size_t periodBytes[]{192, 176, 1536};

    uint32_t seed = 1;
    for (const auto& vol : volumes)
        for (const size_t c : periodBytes)
            for (int bits = 0; bits < 256; ++bits)
            {
                const bool asioRunning = (bits & 1) != 0;
                // A new rig for each combination keeps leftover ring contents and pin positions
                // out of the next comparison.
                test::MixerRig state;
                auto& d = state.device;
                LiveSettings& s = d.live;
                s.play12vol = vol.play12;
                s.rec12vol = vol.rec12;
                s.playmainvol = vol.playmain;
                s.recmainvol = vol.recmain;
                s.switchMonitor = (bits >> 1) & 1;
                s.switchProcessMusic = (bits >> 2) & 1;
                s.switchCloseMic = (bits >> 3) & 1;
                s.switchCloseMusic = (bits >> 4) & 1;
                s.switchCloseLive = (bits >> 5) & 1;
                s.switchMic6DB = (bits >> 6) & 1;
                s.switchLrReverse = (bits >> 7) & 1;

                const size_t frames = c / 4;
                const auto mic = noise (frames * 2, seed++);
                const auto playback = noise (frames * 2, seed++);
                // Drawn even when ASIO is off, so the seed moves on by three in every round
                // whatever the switches are.
                const auto asioOutput = noise (frames * 6, seed++);
                state.queuePlayback (playback, uint32_t (c));
                state.offerCaptureRoom (test::MixerRig::pinFrameBytes);
                if (asioRunning)
                {
                    d.asioStream.claimToken (1);
                    d.asioStream.markOpen (nullptr);
                    d.asioStream.start();
                    ASSERT_TRUE (d.asioStream.toDevice.push (test::toBytes (asioOutput)));
                }

                const std::vector<uint32_t> lengths (c / 192 + (c % 192 != 0 ? 1 : 0), 192);
                std::vector<uint32_t> packetLengths (lengths);
                // The last packet carries what the full ones leave: 176 bytes for a 176-byte
                // period, and 1536 - 7 x 192 = 192 for the longest.
                packetLengths.back() = uint32_t (c - 192 * (lengths.size() - 1));
                d.mixer.onPeriod (test::toBytes (mic), packetLengths);

                // The model reads the same settings object the mixer used, so nothing may change
                // it between the period and this call.
                const auto want = modelPeriod (s, asioRunning, mic, playback, asioOutput);
                const auto what = ::testing::Message()
                                  << "switches " << bits << ", " << c << " bytes, volumes " << vol.play12 << "/"
                                  << vol.rec12 << "/" << vol.playmain << "/" << vol.recmain;
                ASSERT_EQ (state.captured (frames), want.recording) << what;
                ASSERT_EQ (state.asioInput(), want.asioInput) << what;
                ASSERT_EQ (state.headphones(), want.headphones) << what;
            }
}

} // namespace tz

namespace tz
{
namespace
{
int16_t scaledByFormula (int32_t x, int32_t gain)
{
    // The gain has to be limited before the multiplication. 32768 x 65535 = 2147450880 still fits
    // in 32 bits, but 32767 x 70000 would overflow.
    const int32_t g = kernels::limitGain (gain);
    return int16_t (std::clamp (x * g / 100, -32767, 32767));
}

/** Runs `check` once for every instruction set the processor has, then restores the widest. */
template <typename Check> void forEachInstructionSet (Check&& check)
{
    // The call returns the set now in use, so a set the processor lacks comes back as a different
    // one and is skipped.
    for (auto set : {kernels::InstructionSet::plain, kernels::InstructionSet::avx2, kernels::InstructionSet::avx512})
        if (kernels::useInstructionSet (set) == set)
            check (set);
    // The choice outlives the call and applies to later kernel and mixer calls, so it has to be
    // reset. A failed ASSERT inside `check` returns from the lambda only, and this line still
    // runs.
    kernels::useInstructionSet (kernels::InstructionSet::avx512);
}
} // namespace

// Every 16-bit sample at gains around each step of the 16-bit method (whole parts 0, 1, 2 and
// large, fractions near 0 and 99, outside 0..65535), on every vector path and its tail (a
// length that is no multiple of any vector).
TEST (SampleKernels, ScalingGivesTheIntegerFormulaForEverySample)
{
    const int32_t gains[]{-5,  0,   1,   3,   37,  50,  64,  80,  90,  99,   100,   101,   110,
                          120, 150, 199, 200, 201, 220, 299, 300, 399, 1000, 12345, 65535, 70000};
    constexpr size_t samples = 65536 + 30; // every value, then 30 after the last whole vector
    std::vector<int16_t> in (samples), other (samples);
    for (size_t k = 0; k < samples; ++k)
    {
        // Multiplying by an odd number modulo 65536 maps no two indices to the same value, which
        // is why the first 65536 samples cover the whole range.
        in[k] = int16_t (uint16_t (k * 40503u)); // every value once in the first 65536, shuffled
        other[k] = int16_t (uint16_t (k * 2654435761u >> 16));
    }
    std::vector<uint8_t> out (samples * 2);

    forEachInstructionSet (
        [&] (kernels::InstructionSet set)
        {
            for (const int32_t gain : gains)
            {
                kernels::scale (out.data(), reinterpret_cast<const uint8_t*> (in.data()), samples, gain);
                const auto scaled = test::toSamples (out);
                for (size_t k = 0; k < samples; ++k)
                    ASSERT_EQ (scaled[k], scaledByFormula (in[k], gain))
                        << "scale, set " << int (set) << ", gain " << gain << ", x " << in[k];

                for (const bool swapped : {false, true})
                {
                    // toSamples copies the bytes out, so `out` can be used again for the
                    // two-source call without disturbing `one`.
                    kernels::mixScale (out.data(), in.data(), nullptr, samples, gain, swapped);
                    const auto one = test::toSamples (out);
                    kernels::mixScale (out.data(), in.data(), other.data(), samples, gain, swapped);
                    const auto two = test::toSamples (out);
                    for (size_t k = 0; k < samples; ++k)
                    {
                        // k ^ 1 exchanges the even and odd index of a stereo pair, left for right.
                        // It stays in range because the number of samples is even.
                        const size_t from = swapped ? k ^ 1 : k;
                        // mixScale limits the first source before the gain, while scale limits
                        // only the product. For -32768 at gain 50 that makes -16383 here against
                        // -16384 from scale. The second source is added as it is, and the sum is
                        // limited again.
                        const int32_t limited = std::max<int32_t> (in[from], -32767);
                        ASSERT_EQ (one[k], scaledByFormula (limited, gain))
                            << "one source, set " << int (set) << ", gain " << gain << ", swapped " << swapped;
                        ASSERT_EQ (two[k], scaledByFormula (std::clamp (limited + other[from], -32767, 32767), gain))
                            << "two sources, set " << int (set) << ", gain " << gain << ", swapped " << swapped;
                    }
                }
            }
        });
}

// The whole period on each vector path, against the model (the widest path is covered above).
TEST (SampleKernels, EveryPathMixesTheWorstCasePeriodAsTheModelDoes)
{
    forEachInstructionSet (
        [] (kernels::InstructionSet set)
        {
            // Built after the instruction set has been chosen, and again for every set, so each
            // path starts from the same empty state.
            test::MixerRig state;
            auto& d = state.device;
            LiveSettings& s = d.live;
            s.play12vol = 90;
            s.rec12vol = 120;
            s.playmainvol = 80;
            s.recmainvol = 110;
            // Assigning to an atomic returns the plain value, so the 1 passes along the chain.
            // These switches give each headphone channel two ASIO outputs to add and then swap.
            s.switchMonitor = s.switchProcessMusic = s.switchMic6DB = s.switchLrReverse = 1;

            const size_t c = 1536, frames = c / 4;
            // Fixed seeds give every instruction set identical input, so a mismatch on one path
            // alone points to that path's code.
            const auto mic = noise (frames * 2, 7), playback = noise (frames * 2, 8), asio = noise (frames * 6, 9);
            state.queuePlayback (playback, uint32_t (c));
            state.offerCaptureRoom (test::MixerRig::pinFrameBytes);
            d.asioStream.claimToken (1);
            d.asioStream.markOpen (nullptr);
            d.asioStream.start();
            ASSERT_TRUE (d.asioStream.toDevice.push (test::toBytes (asio)));
            const std::vector<uint32_t> lengths (8, 192);
            d.mixer.onPeriod (test::toBytes (mic), lengths);

            const auto want = modelPeriod (s, true, mic, playback, asio);
            EXPECT_EQ (state.captured (frames), want.recording) << "set " << int (set);
            EXPECT_EQ (state.asioInput(), want.asioInput) << "set " << int (set);
            EXPECT_EQ (state.headphones(), want.headphones) << "set " << int (set);
        });
}

} // namespace tz
