// MyAsio against the real tolvar-zel host with its simulated device, in real time: the
// microphone reaches the ASIO inputs sample-exact, what the host's buffer switch writes to
// outputs 1-2 reaches the recording endpoint, and a stream closed by a buffer-size change makes
// the host reset the driver.
//
// The host is started from the test in a private run folder with a microphone WAV made here and
// its capture endpoint recording to a WAV file.
#include "device/asio/AsioDriverFactory.h"
#include "device/asio/MyAsio.h"
#include "driver/sound/WavFile.h"
#include "protocol/ControlPacket.h"
#include "tests/support/HostControl.h"
#include "tests/support/TestWav.h"
#include "tests/support/TolvarHost.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zel;

namespace
{
using zeltest::TolvarHost;
using zeltest::waitUntil;

constexpr int rate = 48000;
constexpr int micSeconds = 20;

// A sequence in which every run of a few samples is unique, so that a stretch found anywhere
// in a recording tells its position in the sequence.
int16_t sequenceSample (uint32_t n, uint32_t seed)
{
    uint32_t x = n * 2654435761u + seed;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<int16_t> (int32_t (x % 24001u) - 12000);
}

int16_t sampleAt (const void* block, int k)
{
    const auto* bytes = static_cast<const uint8_t*> (block);
    return static_cast<int16_t> (bytes[2 * k] | (bytes[2 * k + 1] << 8));
}

void putSample (void* block, int k, int16_t value)
{
    auto* bytes = static_cast<uint8_t*> (block);
    bytes[2 * k] = uint8_t (uint16_t (value) & 0xff);
    bytes[2 * k + 1] = uint8_t (uint16_t (value) >> 8);
}

// Where `found` (at least 8 samples) starts inside `expected`; nothing when it does not occur.
std::optional<size_t> locate (const std::vector<int16_t>& expected, const std::vector<int16_t>& found)
{
    constexpr size_t key = 8;

    if (found.size() < key || expected.size() < key)
        return std::nullopt;

    const auto it = std::search (expected.begin(), expected.end(), found.begin(), found.begin() + key);
    if (it == expected.end())
        return std::nullopt;

    return size_t (it - expected.begin());
}

// How `found` is made of exact stretches of `expected`. A real-time stream on a loaded machine
// may drop whole buffers (a starved thread), so the recording is checked as stretches, each
// sample-exact and each further on in the sequence than the one before; silence may fill a gap.
// Before the first stretch and after the last one the recording may hold anything (the stream
// was not running yet, or any more).
struct Stretches
{
    size_t count = 0, longest = 0;
    size_t stray = 0; // samples between stretches that are neither silence nor where they belong
};

Stretches splitIntoStretches (const std::vector<int16_t>& expected, const std::vector<int16_t>& found)
{
    constexpr size_t key = 16;
    Stretches result;
    size_t from = 0;       // where in `expected` the next stretch may start
    size_t strayAfter = 0; // stray samples since the last stretch

    for (size_t i = 0; i < found.size();)
    {
        if (found[i] == 0)
        {
            ++i;
            continue;
        }

        const auto keyEnd = found.begin() + std::ptrdiff_t (std::min (found.size(), i + key));
        const auto at = std::search (expected.begin() + std::ptrdiff_t (from), expected.end(),
                                     found.begin() + std::ptrdiff_t (i), keyEnd);
        if (at == expected.end() || keyEnd - found.begin() - std::ptrdiff_t (i) < std::ptrdiff_t (key))
        {
            ++strayAfter;
            ++i;
            continue;
        }

        if (result.count > 0)
            result.stray += strayAfter;
        strayAfter = 0;

        auto position = size_t (at - expected.begin());
        const auto start = i;
        while (i < found.size() && position < expected.size() && found[i] == expected[position])
            ++i, ++position;

        ++result.count;
        result.longest = std::max (result.longest, i - start);
        from = position;
    }
    return result;
}

// The ASIO host of these tests: records inputs 1-2 and writes a known sequence to outputs 1-2.
class RecordingHost
{
public:
    static inline RecordingHost* current = nullptr;

    RecordingHost() : left (size_t (rate) * 4), right (size_t (rate) * 4) { current = this; }
    ~RecordingHost() { current = nullptr; }

    bool attach (IASIO& driver)
    {
        int32_t minSize = 0, maxSize = 0, granularity = 0;
        driver.getBufferSize (&minSize, &maxSize, &bufferSize, &granularity);

        for (int c = 0; c < 4; ++c)
        {
            infos[c].isInput = c < 2 ? ASIOTrue : ASIOFalse;
            infos[c].channelNum = c % 2;
        }

        return driver.createBuffers (infos, 4, bufferSize, &callbacks) == ASE_OK;
    }

    static void bufferSwitch (int32_t index, ASIOBool)
    {
        auto& self = *current;

        for (int k = 0; k < self.bufferSize; ++k)
        {
            const auto n = size_t (self.frames) + size_t (k);

            if (n < self.left.size())
            {
                self.left[n] = sampleAt (self.infos[0].buffers[index], k);
                self.right[n] = sampleAt (self.infos[1].buffers[index], k);
            }

            putSample (self.infos[2].buffers[index], k, sequenceSample (uint32_t (n), 7));
            putSample (self.infos[3].buffers[index], k, sequenceSample (uint32_t (n), 8));
        }

        self.frames += self.bufferSize;
    }

    static int32_t asioMessage (int32_t selector, int32_t, void*, double*)
    {
        if (selector == kAsioResetRequest)
            ++current->resetRequests;

        return 0;
    }

    ASIOBufferInfo infos[4]{};
    ASIOCallbacks callbacks{&RecordingHost::bufferSwitch, nullptr, &RecordingHost::asioMessage, nullptr};
    int32_t bufferSize = 0;
    std::vector<int16_t> left, right;
    std::atomic<int> frames{0}, resetRequests{0};
};

class AsioWithHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TolvarHost::isBuilt())
            GTEST_SKIP() << "tolvar-zel is not built yet (" << TolvarHost::program()
                         << "); build the host to run this test";

        // The simulated device in real time, the microphone from a WAV file, the capture
        // endpoint recording to a WAV file.
        host = std::make_unique<TolvarHost>();
        host->addArguments ({"--mic-wav", host->micFile().string(), "--capture-wav", host->recordingFile().string()});
        zeltest::writeWav (host->micFile(), rate, micSeconds,
                           [] (long n) {
                               return std::pair{sequenceSample (uint32_t (n), 1) / 32767.0,
                                                sequenceSample (uint32_t (n), 2) / 32767.0};
                           });
        ASSERT_TRUE (host->start()) << host->output();

        control = std::make_unique<zeltest::HostControl> (host->runFolder());
        ASSERT_TRUE (control->isOpen()) << "the host published no device in " << host->runFolder();
        control->settingsSet (ctl::SetSampleRate, rate);
        ASSERT_TRUE (waitUntil ([&] { return control->deviceInfo().sampleRate == rate; }));
    }

    void TearDown() override
    {
        control.reset();
        host.reset();
    }

    void stopHost() { host->stop(); }
    std::filesystem::path captureFile() const { return host->recordingFile(); }
    void settingsSet (ctl::SettingsSubCode subCode, int32_t value) { control->settingsSet (subCode, value); }
    ctl::DeviceInfo deviceInfo() { return control->deviceInfo(); }
    ctl::MixerState mixerState() { return control->mixerState(); }

    std::unique_ptr<TolvarHost> host;
    std::unique_ptr<zeltest::HostControl> control;
};
} // namespace

// Each way the buffer thread can reach the driver ($ZEL_ASIO_LOOP) carries the same audio.
class AsioWithHostWays : public AsioWithHost, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        ::setenv ("ZEL_ASIO_LOOP", GetParam(), 1);
        AsioWithHost::SetUp();
    }

    void TearDown() override
    {
        AsioWithHost::TearDown();
        ::unsetenv ("ZEL_ASIO_LOOP");
    }
};

INSTANTIATE_TEST_SUITE_P (Ways, AsioWithHostWays, ::testing::Values ("", "slot", "spin", "slot,spin"));

TEST_P (AsioWithHostWays, MicrophoneArrivesSampleExactAndOutputsReachTheRecordingEndpoint)
{
    const auto mixer = mixerState();
    RecordingHost host;
    auto asio = createAsioDriver();
    ASSERT_NE (asio, nullptr);
    ASSERT_EQ (asio->init (nullptr), ASIOTrue);
    ASSERT_TRUE (host.attach (*asio));
    ASSERT_EQ (asio->start(), ASE_OK);
    ASSERT_TRUE (waitUntil ([&] { return host.frames >= rate; }));
    EXPECT_EQ (static_cast<MyAsio&> (*asio).usesRequestSlot(), std::string_view (GetParam()).find ("slot") == 0)
        << "the slot is used exactly when asked for";
    ASSERT_EQ (asio->stop(), ASE_OK);
    asio.reset();

    // The driver's microphone path: input volume (doubled with +6 dB), limited; silence when
    // the microphone is closed.
    auto throughMixer = [&] (int16_t x)
    {
        if (mixer.switchCloseMic != 0)
            return int16_t (0);
        const auto scaled = int32_t (x) * mixer.recmainvol * (mixer.switchMic6DB != 0 ? 2 : 1) / 100;
        return int16_t (std::clamp (scaled, -32767, 32767));
    };

    std::vector<int16_t> expectedLeft (size_t (micSeconds) * rate), expectedRight (expectedLeft.size());
    for (size_t n = 0; n < expectedLeft.size(); ++n)
    {
        expectedLeft[n] = throughMixer (sequenceSample (uint32_t (n), 1));
        expectedRight[n] = throughMixer (sequenceSample (uint32_t (n), 2));
    }

    // Skip the first buffers: the stream starts wherever the microphone is.
    const auto recorded = std::min (size_t (host.frames.load()), host.left.size());
    const std::vector<int16_t> left (host.left.begin() + 256, host.left.begin() + std::ptrdiff_t (recorded));
    const std::vector<int16_t> right (host.right.begin() + 256, host.right.begin() + std::ptrdiff_t (recorded));

    const auto start = locate (expectedLeft, left);
    ASSERT_TRUE (start.has_value()) << "the microphone sequence does not appear on input 1";
    for (const auto& [channel, expected] : {std::pair{&left, &expectedLeft}, std::pair{&right, &expectedRight}})
    {
        const auto stretches = splitIntoStretches (*expected, *channel);
        EXPECT_EQ (stretches.stray, 0u) << "input samples that are not the microphone's, in order";
        EXPECT_GE (stretches.longest, size_t (host.bufferSize)) << "no whole buffer arrived intact";
    }

    // The recording endpoint: outputs 1-2 scaled by the recording volume of pair 1/2.
    stopHost();
    const auto capture = tz::readWavFile (captureFile());
    ASSERT_TRUE (capture.error.empty()) << capture.error;

    std::vector<int16_t> capturedLeft;
    for (size_t i = 0; i < capture.audio.stereo.size(); i += 2)
        capturedLeft.push_back (capture.audio.stereo[i]);

    const auto written = size_t (host.frames.load());
    std::vector<int16_t> expectedCapture (written);
    for (size_t n = 0; n < written; ++n)
        expectedCapture[n] = int16_t (int32_t (sequenceSample (uint32_t (n), 7)) * mixer.rec12vol / 100);

    // Everything the recording endpoint got is what outputs 1-2 carried, sample-exact and in order.
    const auto stretches = splitIntoStretches (expectedCapture, capturedLeft);
    ASSERT_GT (stretches.count, 0u) << "the recording endpoint got only silence";
    EXPECT_EQ (stretches.stray, 0u) << "captured samples that outputs 1-2 did not carry, in order";
    EXPECT_GE (stretches.longest, size_t (host.bufferSize)) << "no whole buffer arrived intact";
}

namespace
{
/** The real-time (SCHED_FIFO) threads of a process and the processors each may run on. */
std::vector<std::string> realtimeThreadProcessors (pid_t process)
{
    std::vector<std::string> found;
    const auto tasks = std::filesystem::path ("/proc") / std::to_string (process) / "task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator (tasks, error))
    {
        const auto tid = static_cast<pid_t> (std::stol (task.path().filename().string()));
        if (::sched_getscheduler (tid) != SCHED_FIFO)
            continue;
        std::ifstream status (task.path() / "status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("Cpus_allowed_list:", 0) == 0)
                found.push_back (line.substr (line.find_first_not_of (" \t", 18)));
    }
    return found;
}

bool realtimeAllowed()
{
    bool allowed = false;
    std::thread probe (
        [&]
        {
            sched_param param{};
            param.sched_priority = 1;
            allowed = ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &param) == 0;
        });
    probe.join();
    return allowed;
}
} // namespace

// The buffer thread and the host's thread serving its requests settle on one processor by the
// same rule on both sides, with nothing said between them: by default the machine's last.
class AsioWithHostProcessor : public AsioWithHost, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        if (GetParam() != nullptr)
            ::setenv ("ZEL_ASIO_CPU", GetParam(), 1);
        AsioWithHost::SetUp();
    }

    void TearDown() override
    {
        AsioWithHost::TearDown();
        ::unsetenv ("ZEL_ASIO_CPU");
    }
};

INSTANTIATE_TEST_SUITE_P (Settings, AsioWithHostProcessor, ::testing::Values (nullptr, "none", "0"),
                          [] (const auto& info) {
                              return info.param == nullptr ? std::string ("unset") : "cpu_" + std::string (info.param);
                          });

TEST_P (AsioWithHostProcessor, TheBufferThreadAndTheHostsStreamThreadShareOneProcessor)
{
    const long processors = ::sysconf (_SC_NPROCESSORS_ONLN);
    if (processors < 2 || !realtimeAllowed())
        GTEST_SKIP() << "needs two processors and real-time scheduling";
    cpu_set_t allowed;
    CPU_ZERO (&allowed);
    ASSERT_EQ (::sched_getaffinity (0, sizeof (allowed), &allowed), 0);
    if (CPU_COUNT (&allowed) != processors)
        GTEST_SKIP() << "runs on some of the processors only";

    const std::string setting = GetParam() != nullptr ? GetParam() : "";
    const std::string expected = setting.empty() ? std::to_string (processors - 1) : setting == "none" ? "" : setting;

    RecordingHost recording;
    auto asio = createAsioDriver();
    ASSERT_EQ (asio->init (nullptr), ASIOTrue);
    ASSERT_TRUE (recording.attach (*asio));
    ASSERT_EQ (asio->start(), ASE_OK);
    ASSERT_TRUE (waitUntil ([&] { return recording.frames >= rate / 4; }));

    const auto own = realtimeThreadProcessors (::getpid());
    const auto hosts = realtimeThreadProcessors (host->processId());
    ASSERT_EQ (asio->stop(), ASE_OK);

    ASSERT_EQ (own.size(), 1u) << "one real-time thread in the program: the buffer thread";
    const auto all = "0-" + std::to_string (processors - 1);
    if (expected.empty())
    {
        EXPECT_EQ (own[0], all);
        EXPECT_EQ (std::count (hosts.begin(), hosts.end(), all), std::ptrdiff_t (hosts.size()));
    }
    else
    {
        EXPECT_EQ (own[0], expected);
        EXPECT_EQ (std::count (hosts.begin(), hosts.end(), expected), 1)
            << "exactly the host's thread serving the stream runs there";
    }
}

TEST_F (AsioWithHost, LargeAsioBuffersOverAFewUsbPacketsReachTheRecordingEndpointThroughout)
{
    // 512-frame buffers against 5-packet periods: more than the latency table alone lets the
    // driver queue on top of a period it has not taken yet.
    settingsSet (ctl::SetAsioBuffer, 512);
    settingsSet (ctl::SetUsbBuffer, 5);
    ASSERT_TRUE (waitUntil ([&] { return deviceInfo().asioBuffer == 512 && deviceInfo().usbBuffer == 5; }));
    const auto mixer = mixerState();

    RecordingHost host;
    auto asio = createAsioDriver();
    ASSERT_NE (asio, nullptr);
    ASSERT_EQ (asio->init (nullptr), ASIOTrue);
    ASSERT_TRUE (host.attach (*asio));
    ASSERT_EQ (host.bufferSize, 512);
    ASSERT_EQ (asio->start(), ASE_OK);
    ASSERT_TRUE (waitUntil ([&] { return host.frames >= 3 * rate; }));
    ASSERT_EQ (asio->stop(), ASE_OK);
    const auto refused = static_cast<MyAsio&> (*asio).getStatistics().outputWritesRefused.load();
    asio.reset();

    stopHost();
    const auto capture = tz::readWavFile (captureFile());
    ASSERT_TRUE (capture.error.empty()) << capture.error;
    size_t carried = 0, firstCarried = 0, lastCarried = 0;
    for (size_t i = 0; i < capture.audio.stereo.size(); i += 2)
    {
        if (capture.audio.stereo[i] == 0)
            continue;
        firstCarried = carried == 0 ? i / 2 : firstCarried;
        lastCarried = i / 2;
        ++carried;
    }

    // Outputs 1-2 are never silent (but for a sample in thousands); the recording endpoint must
    // have carried most of what the host wrote, not a moment of it. (Half, not all: on a machine
    // loaded far beyond its processors the real-time loop drops buffers; an output that goes
    // silent for good carries only its first moments.)
    const auto written = size_t (host.frames.load());
    ASSERT_NE (mixer.rec12vol, 0);
    EXPECT_GE (carried, written / 2) << "of " << written << " frames written, " << refused
                                     << " writes refused by the driver";
    // And it carried them until the writing ended, not only at first: dropped buffers leave
    // gaps, an output stuck for good ends early.
    EXPECT_GE (lastCarried - firstCarried, written * 3 / 4)
        << "the output was carried from frame " << firstCarried << " to " << lastCarried << " of " << written
        << " written; " << refused << " writes refused by the driver";
}

TEST_F (AsioWithHost, BufferSizeChangeClosesTheStreamAndTheReopenedDriverReportsTheNewSize)
{
    settingsSet (ctl::SetAsioBuffer, 128);
    ASSERT_TRUE (waitUntil ([&] { return deviceInfo().asioBuffer == 128; }));

    RecordingHost host;
    auto asio = createAsioDriver();
    ASSERT_EQ (asio->init (nullptr), ASIOTrue);
    ASSERT_TRUE (host.attach (*asio));
    ASSERT_EQ (host.bufferSize, 128);
    ASSERT_EQ (asio->start(), ASE_OK);
    ASSERT_TRUE (waitUntil ([&] { return host.frames > 0; }));

    settingsSet (ctl::SetAsioBuffer, 64);
    ASSERT_TRUE (waitUntil ([&] { return host.resetRequests == 1; }));

    // What the audio engine does on a reset request: release the driver and make a new one.
    asio.reset();
    asio = createAsioDriver();
    ASSERT_EQ (asio->init (nullptr), ASIOTrue);
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    asio->getBufferSize (&minSize, &maxSize, &preferred, &granularity);
    EXPECT_EQ (preferred, 64);
}
