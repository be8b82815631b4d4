// MyAsio against a stand-in driver served through the real control channel: discovery and
// opening, every IASIO slot, the buffer thread's steps, the reset request when the stream goes
// away, and what releasing the driver leaves behind.
#include "tests/support/AllocationWatch.h"
#include "tests/support/StandInStreamDriver.h"
#include "tests/support/WaitUntil.h"

#include "device/ControlChannel.h"
#include "device/asio/AsioDriverFactory.h"
#include "device/asio/ComDebugText.h"
#include "device/asio/ControlPanelNotice.h"
#include "device/asio/MyAsio.h"
#include "driver/channel/ChannelHost.h"
#include "protocol/ControlPacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace zel;

namespace
{
using zeltest::StandInStreamDriver;

// Six channels of two bytes each.
constexpr int frameBytes = 12;

using zeltest::waitUntil;

// k counts 16-bit samples, not bytes or frames. The low byte comes first: FE FF is 65534, which
// reads as -2.
int16_t sampleAt (const void* block, int k)
{
    const auto* bytes = static_cast<const uint8_t*> (block);
    return static_cast<int16_t> (bytes[2 * k] | (bytes[2 * k + 1] << 8));
}

void putSample (void* block, int k, int16_t value)
{
    auto* bytes = static_cast<uint8_t*> (block);
    // The value is made unsigned before it is split, so the shift brings in no sign bits: -2 is
    // stored as FE FF.
    bytes[2 * k] = uint8_t (uint16_t (value) & 0xff);
    bytes[2 * k + 1] = uint8_t (uint16_t (value) >> 8);
}

// Frame n (counting over the whole test) carries 7 * n + c on channel c, wrapped to 16 bits.
std::vector<uint8_t> numberedFrames (int first, int count)
{
    std::vector<uint8_t> bytes (size_t (count) * frameBytes);

    for (int k = 0; k < count; ++k)
        for (int c = 0; c < 6; ++c)
        {
            // Frame 64 on channel 5 gives 7 * 64 + 5 = 453, or 0x01C5, stored as C5 01. The
            // channel in the sum makes swapped channels show up as well as shifted frames.
            const auto value = static_cast<uint16_t> (7 * (first + k) + c);
            bytes[size_t (k) * frameBytes + size_t (c) * 2] = uint8_t (value & 0xff);
            bytes[size_t (k) * frameBytes + size_t (c) * 2 + 1] = uint8_t (value >> 8);
        }

    return bytes;
}

// Must keep the same formula as numberedFrames. Frame 4682 on channel 0 gives 32774, which wraps
// to -32762.
int16_t expectedSample (int frame, int channel)
{
    return static_cast<int16_t> (static_cast<uint16_t> (7 * frame + channel));
}

// The ASIO host: what the audio engine's device does with the driver, reduced to recording.
// Its buffer switch writes outputs 1-2 as the inputs 1-2 negated and the rest as silence, and
// keeps the first input channel of every buffer in a preallocated record.
class TestHost final : public MyAsio::StepObserver
{
public:
    // ASIO callbacks are plain functions without a context argument, so they find their host here.
    // That allows one TestHost at a time.
    static inline TestHost* current = nullptr;

    // Room for 1048576 samples is taken up front, so that recording inside the buffer switch
    // allocates nothing.
    TestHost() : inputRecord (size_t (1) << 20) { current = this; }
    ~TestHost() override { current = nullptr; }

    // Has to run before start(): the buffer switch uses the pointers, the observer and bufferSize
    // set here.
    void attach (IASIO& driver)
    {
        for (int c = 0; c < 12; ++c)
        {
            // Entries 0 to 5 are the inputs and 6 to 11 the outputs, each numbered from 0; entry 8
            // is output channel 2. bufferSwitch relies on this layout.
            infos[c].isInput = c < 6 ? ASIOTrue : ASIOFalse;
            infos[c].channelNum = c % 6;
        }

        // No size is asked for here; the one the host works with is the preferred size read back
        // below.
        ASSERT_EQ (driver.createBuffers (infos, 12, 0, &callbacks), ASE_OK);
        static_cast<MyAsio&> (driver).setStepObserver (this);

        int32_t minSize = 0, maxSize = 0, granularity = 0;
        driver.getBufferSize (&minSize, &maxSize, &bufferSize, &granularity);
    }

    // Called at the end of each buffer-thread step, including a step without a buffer switch,
    // which is why runPeriod waits on this count and not on switches.
    void stepDone (int64_t, int64_t, int, int) noexcept override { ++steps; }

    static void bufferSwitch (int32_t index, ASIOBool)
    {
        auto& self = *current;

        // Watching is set per thread, and the callback is where the test's code runs on the buffer
        // thread, so it is turned on from here at every switch.
        if (self.watchBufferThread)
            zeltest::watchAllocationsOnThisThread (true);

        for (int k = 0; k < self.bufferSize; ++k)
        {
            // Position counted over all buffers so far. Frames beyond the record are still
            // answered, just not kept.
            const auto frame = size_t (self.recorded) + size_t (k);

            if (frame < self.inputRecord.size())
                self.inputRecord[frame] = sampleAt (self.infos[0].buffers[index], k);

            for (int c = 0; c < 6; ++c)
            {
                // The negation proves that outputs come from the same frame's inputs: a silent,
                // stale or shifted buffer would not match.
                const auto value = c < 2 ? int16_t (-sampleAt (self.infos[c].buffers[index], k)) : int16_t (0);
                putSample (self.infos[6 + c].buffers[index], k, value);
            }
        }

        // Keeps the last 64 indices; the allocation test makes more switches than that, so the
        // slot wraps.
        self.indices[self.switches % 64] = index;
        self.recorded += self.bufferSize;
        // Raised last, once the plain fields beside it are up to date for this buffer.
        ++self.switches;
    }

    static int32_t asioMessage (int32_t selector, int32_t, void*, double*)
    {
        // Only reset requests are counted. The answer is 0 for each selector, so the driver is
        // told that no optional feature is supported.
        if (selector == kAsioResetRequest)
            ++current->resetRequests;

        return 0;
    }

    ASIOBufferInfo infos[12]{};
    ASIOCallbacks callbacks{&TestHost::bufferSwitch, nullptr, &TestHost::asioMessage, nullptr};
    int32_t bufferSize = 0;
    std::vector<int16_t> inputRecord;
    // Atomic because the driver's threads raise them while the test thread polls them.
    std::atomic<int> steps{0}, switches{0}, resetRequests{0};
    int recorded = 0;
    int indices[64] = {};
    bool watchBufferThread = false;
};

class AsioDriverTest : public ::testing::Test
{
protected:
    static constexpr int32_t rate = 48000;
    static constexpr int32_t bufferFrames = 128;

    void SetUp() override
    {
        // mkdtemp writes the final name into this array, so it cannot be a string literal. A
        // folder of its own keeps each test's channel host apart from the others.
        char pattern[] = "/tmp/asio-test-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        runFolder = pattern;
        ::setenv ("TOLVAR_ZEL_RUN_DIR", runFolder.c_str(), 1);

        host = tz::ChannelHost::create (runFolder);
        ASSERT_NE (host, nullptr);
        publish();

        // Taken before the driver is made, so TearDown can tell whether releasing it left an
        // object behind.
        liveObjectsAtStart = CUnknown::getLiveObjectCount();
        asio = createAsioDriver();
        ASSERT_NE (asio, nullptr);
    }

    void TearDown() override
    {
        // Hanging requests are let go first: a test that failed in the middle of a stall would
        // otherwise leave them waiting while the host is taken down.
        driver.stall (false);
        // The driver goes before the device and host that serve it, and while testHost, which its
        // threads call, still exists.
        asio.reset();
        EXPECT_EQ (CUnknown::getLiveObjectCount(), liveObjectsAtStart);
        device.reset();
        host.reset();
        // With an error code remove_all does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all (runFolder, ignored);
    }

    void publish()
    {
        device = host->publishDevice ("0001", "tolvar-zel-service", driver);
        ASSERT_NE (device, nullptr);
        ASSERT_TRUE (device->addInterface ("wave48000"));
        ASSERT_TRUE (device->addInterface ("xmosctl"));
    }

    // The cast is unchecked and relies on createAsioDriver returning a MyAsio.
    MyAsio& myAsio() { return static_cast<MyAsio&> (*asio); }

    // Opens, attaches the host and starts; the first read after the start empties the driver's
    // rings, so one empty period is let through before the test's own.
    void startStreaming()
    {
        ASSERT_EQ (asio->init (nullptr), ASIOTrue);
        testHost.attach (*asio);
        ASSERT_EQ (asio->start(), ASE_OK);
        runPeriod ({});
    }

    // One USB period, waited for until the buffer thread has finished its step.
    void runPeriod (std::span<const uint8_t> frames)
    {
        // Read before the period is delivered; read afterwards, it might already include the step,
        // and the wait would then never be satisfied.
        const int before = testHost.steps;
        driver.deliverPeriod (frames);
        ASSERT_TRUE (waitUntil ([&] { return testHost.steps > before; }));
    }

    std::filesystem::path runFolder;
    StandInStreamDriver driver{rate, bufferFrames};
    std::unique_ptr<tz::ChannelHost> host;
    std::unique_ptr<tz::PublishedDevice> device;
    int32_t liveObjectsAtStart = 0;
    // Declared before asio, and so destroyed after it, because the driver holds pointers to this
    // object's callbacks and observer.
    TestHost testHost;
    AsioDriverPtr asio;
};
} // namespace

//==============================================================================
TEST (AsioDriverCreation, FactoryMakesTheDriverUnderItsClassIdAndWritesItsTrace)
{
    // The sink is a lambda without captures, so it can only reach static data. Cleared because a
    // repeated run in the same process would find the earlier lines.
    static std::vector<std::string> trace;
    trace.clear();
    const auto previous = setComDebugTextSink ([] (const char* text) { trace.emplace_back (text); });
    const auto live = CUnknown::getLiveObjectCount();

    auto driver = createAsioDriver();
    // Put back before the first assertion, so that a failure cannot leave this test's sink in
    // place.
    setComDebugTextSink (previous);
    ASSERT_NE (driver, nullptr);
    EXPECT_EQ (trace, (std::vector<std::string>{"DllGetClassObject", "DllGetClassObject1", "DllGetClassObject_OK",
                                                "CreateInstance"}));

    void* same = nullptr;
    EXPECT_EQ (driver->QueryInterface (MyAsio::classId, &same), S_OK);
    EXPECT_EQ (same, driver.get());
    // Each successful query added a reference. It must be given back, or the reset below would not
    // destroy the object and the last count would be one too high.
    driver->Release();

    void* unknown = nullptr;
    EXPECT_EQ (driver->QueryInterface (IID_IUnknown, &unknown), S_OK);
    // Only non-null is asked for, since the IUnknown pointer need not equal the IASIO one.
    EXPECT_NE (unknown, nullptr);
    static_cast<IUnknown*> (unknown)->Release();

    void* none = &none;
    EXPECT_EQ (driver->QueryInterface (IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ (none, nullptr);

    EXPECT_EQ (CUnknown::getLiveObjectCount(), live + 1);
    driver.reset();
    EXPECT_EQ (CUnknown::getLiveObjectCount(), live);
}

TEST_F (AsioDriverTest, AnswersFixedQueriesBeforeInit)
{
    // granularity starts at -1 so that the expected 0 shows it was written.
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = -1;
    EXPECT_EQ (asio->getBufferSize (&minSize, &maxSize, &preferred, &granularity), ASE_OK);
    // 32 holds only until a stream is open; after init the preferred size is the stream's own, 128
    // in this fixture.
    EXPECT_EQ (minSize, 32);
    EXPECT_EQ (maxSize, 32);
    EXPECT_EQ (preferred, 32);
    EXPECT_EQ (granularity, 0);

    int32_t inputs = 0, outputs = 0;
    EXPECT_EQ (asio->getChannels (&inputs, &outputs), ASE_OK);
    EXPECT_EQ (inputs, 6);
    EXPECT_EQ (outputs, 6);

    int32_t inputLatency = 0, outputLatency = 0;
    EXPECT_EQ (asio->getLatencies (&inputLatency, &outputLatency), ASE_OK);
    // One buffer of 32 frames on the way in and two on the way out.
    EXPECT_EQ (inputLatency, 32);
    EXPECT_EQ (outputLatency, 64);

    char name[32] = {};
    asio->getDriverName (name);
    EXPECT_STREQ (name, "Tolvar K7 ASIO 32bit");
    EXPECT_EQ (asio->getDriverVersion(), 2);

    char error[124] = "x";
    asio->getErrorMessage (error);
    EXPECT_STREQ (error, "");

    ASIOClockSource clocks[1]{};
    int32_t numClocks = 0;
    EXPECT_EQ (asio->getClockSources (clocks, &numClocks), ASE_OK);
    EXPECT_EQ (numClocks, 1);
    EXPECT_EQ (clocks[0].associatedChannel, -1);
    EXPECT_EQ (clocks[0].isCurrentSource, ASIOTrue);
    EXPECT_STREQ (clocks[0].name, "Internal");
    EXPECT_EQ (asio->setClockSource (0), ASE_OK);
    EXPECT_EQ (asio->setClockSource (1), ASE_NotPresent);

    // Static for the capture-free callback. The notice is shown once, yet the call still reports
    // that there is no panel.
    static int noticesShown = 0;
    const auto previousNotice = setAsioControlPanelNotice ([] { ++noticesShown; });
    EXPECT_EQ (asio->controlPanel(), ASE_NotPresent);
    EXPECT_EQ (noticesShown, 1);
    setAsioControlPanelNotice (previousNotice);
    EXPECT_EQ (asio->outputReady(), ASE_NotPresent);
    // Disposing without any buffers is not an error.
    EXPECT_EQ (asio->disposeBuffers(), ASE_OK);

    // No stream yet: no bit depth to describe a channel with.
    ASIOChannelInfo info{};
    EXPECT_EQ (asio->getChannelInfo (&info), ASE_InvalidParameter);
}

TEST_F (AsioDriverTest, FutureKnowsItsSelectorsOnly)
{
    // future reports success as ASE_SUCCESS, which is a different value from ASE_OK. Transport and
    // output meter get the same refusal as selectors that do not exist.
    const struct
    {
        int32_t selector;
        ASIOError result;
    } cases[] = {{kAsioEnableTimeCodeRead, ASE_SUCCESS},
                 {kAsioDisableTimeCodeRead, ASE_SUCCESS},
                 {kAsioSetInputMonitor, ASE_SUCCESS},
                 {kAsioTransport, ASE_NotPresent},
                 {kAsioGetOutputMeter, ASE_NotPresent},
                 {kAsioCanInputMonitor, ASE_SUCCESS},
                 {kAsioCanTimeInfo, ASE_SUCCESS},
                 {kAsioCanTimeCode, ASE_SUCCESS},
                 {0, ASE_NotPresent},
                 {12, ASE_NotPresent},
                 {0x23111961, ASE_NotPresent}};

    for (const auto& c : cases)
        EXPECT_EQ (asio->future (c.selector, nullptr), c.result) << "selector " << c.selector;
}

TEST_F (AsioDriverTest, InitFailsWithoutTheDevice)
{
    // Withdraws the device before init looks for it. The reset in TearDown then finds nothing left
    // to do.
    device.reset();
    EXPECT_EQ (asio->init (nullptr), ASIOFalse);
    EXPECT_FALSE (myAsio().isChannelOpen());

    char why[124] = {};
    asio->getErrorMessage (why);
    EXPECT_STREQ (why, "No device");
}

TEST_F (AsioDriverTest, InitFailsWhileAnotherClientHoldsTheStreamAndSaysSo)
{
    driver.openForAnotherClient();
    EXPECT_EQ (asio->init (nullptr), ASIOFalse);
    EXPECT_FALSE (myAsio().isChannelOpen());
    // A refused open must not leave a held request behind in the driver.
    EXPECT_FALSE (driver.holdIsParked());

    char why[124] = {};
    asio->getErrorMessage (why);
    EXPECT_STREQ (why, "Stream busy: another program holds the device's stream");
}

TEST_F (AsioDriverTest, ADriverThatStopsAnsweringIsALostStreamAndNeverHoldsTheHost)
{
    using Clock = std::chrono::steady_clock;
    startStreaming();

    // The monitor's poll runs out of time: the channel closes and the host is asked to reset.
    driver.stall (true);
    // No period is delivered during the stall, so the loss has to be noticed without the stream
    // event.
    ASSERT_TRUE (waitUntil ([&] { return testHost.resetRequests == 1; }));
    EXPECT_FALSE (myAsio().isChannelOpen());

    // Releasing the driver (stop, close, cancel of the held request) waits on nothing.
    const auto releasing = Clock::now();
    asio.reset();
    // Staying below the limit of a single request shows that no command sent during release was
    // waited for until it timed out.
    EXPECT_LT (Clock::now() - releasing, zel::ControlChannel::requestTimeLimit);

    // A new driver's init fails within the limit and says why.
    asio = createAsioDriver();
    const auto opening = Clock::now();
    EXPECT_EQ (asio->init (nullptr), ASIOFalse);
    // The extra five seconds leave room for a slow machine; the point is that init gives up at
    // all.
    EXPECT_LT (Clock::now() - opening, zel::ControlChannel::requestTimeLimit + std::chrono::seconds (5));
    char why[124] = {};
    asio->getErrorMessage (why);
    EXPECT_STREQ (why, "The driver does not answer");

    driver.stall (false);
}

TEST_F (AsioDriverTest, InitOpensTheStreamAndReportsItsFormat)
{
    ASSERT_EQ (asio->init (nullptr), ASIOTrue);
    EXPECT_TRUE (driver.isOpen());
    // The hold may reach the driver after init has returned, so it is waited for.
    EXPECT_TRUE (waitUntil ([&] { return driver.holdIsParked(); }));

    // A second init keeps the stream it has.
    EXPECT_EQ (asio->init (nullptr), ASIOTrue);
    EXPECT_EQ (driver.commandCount (ctl::StreamOpen), 1);

    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    asio->getBufferSize (&minSize, &maxSize, &preferred, &granularity);
    EXPECT_EQ (preferred, bufferFrames);

    ASIOSampleRate current = 0;
    EXPECT_EQ (asio->getSampleRate (&current), ASE_OK);
    EXPECT_EQ (current, 48000.0);
    EXPECT_EQ (asio->canSampleRate (44100.0), ASE_NoClock);
    EXPECT_EQ (asio->canSampleRate (48000.0), ASE_OK);
    // A refused rate must leave the current one alone, which the second getSampleRate confirms.
    EXPECT_EQ (asio->setSampleRate (44100.0), ASE_NoClock);
    EXPECT_EQ (asio->setSampleRate (48000.0), ASE_OK);
    asio->getSampleRate (&current);
    EXPECT_EQ (current, 48000.0);

    for (int32_t channel = 0; channel < 6; ++channel)
        for (ASIOBool isInput : {ASIOTrue, ASIOFalse})
        {
            ASIOChannelInfo info{};
            info.channel = channel;
            info.isInput = isInput;
            ASSERT_EQ (asio->getChannelInfo (&info), ASE_OK);
            EXPECT_EQ (info.type, ASIOSTInt16LSB);
            // Channels are reported active although no buffers have been created yet.
            EXPECT_EQ (info.isActive, ASIOTrue);
            EXPECT_EQ (info.channelGroup, 0);
            EXPECT_EQ (std::string (info.name), "Channel " + std::to_string (channel));
        }

    // The nearest values outside the valid range of 0 to 5.
    for (int32_t channel : {-1, 6})
    {
        ASIOChannelInfo info{};
        info.channel = channel;
        EXPECT_EQ (asio->getChannelInfo (&info), ASE_InvalidParameter);
    }
}

TEST_F (AsioDriverTest, CreateBuffersHandsOutSixPairsEachWayAndNoMore)
{
    ASIOBufferInfo infos[13]{};

    // Entry 12 is a seventh input. The 13 entries are refused as a whole, and the same array
    // without it is then accepted, even though init was not called.
    for (int c = 0; c < 13; ++c)
        infos[c].isInput = c < 6 || c == 12 ? ASIOTrue : ASIOFalse;

    ASIOCallbacks callbacks{};
    EXPECT_EQ (asio->createBuffers (infos, 13, 128, &callbacks), ASE_InvalidParameter);
    ASSERT_EQ (asio->createBuffers (infos, 12, 128, &callbacks), ASE_OK);

    std::vector<void*> seen;
    for (int c = 0; c < 12; ++c)
        for (auto* b : infos[c].buffers)
        {
            ASSERT_NE (b, nullptr);
            // Looked up before it is added, so each of the 24 pointers is compared with all the
            // earlier ones and no two channels or halves share a buffer.
            EXPECT_EQ (std::count (seen.begin(), seen.end(), b), 0);
            seen.push_back (b);
        }
}

//==============================================================================
TEST_F (AsioDriverTest, ReadOfOneAndAHalfBuffersRunsOneSwitchAndKeepsTheRest)
{
    startStreaming();
    // startStreaming has already caused a read, so reads are counted from here.
    const int readsBefore = driver.commandCount (ctl::StreamRead);

    // 192 frames arrive: 128 make one buffer and 64 stay in the driver object for later.
    runPeriod (numberedFrames (0, bufferFrames * 3 / 2));
    EXPECT_EQ (testHost.switches, 1);
    EXPECT_EQ (driver.takeWritten().size(), size_t (bufferFrames) * frameBytes);

    // An empty read: no switch and no write.
    runPeriod ({});
    EXPECT_EQ (testHost.switches, 1);
    EXPECT_EQ (driver.commandCount (ctl::StreamWrite), 1);

    // The 64 frames kept and these 64 make exactly the second buffer.
    runPeriod (numberedFrames (bufferFrames * 3 / 2, bufferFrames / 2));
    EXPECT_EQ (testHost.switches, 2);
    EXPECT_EQ (testHost.indices[0], 0);
    EXPECT_EQ (testHost.indices[1], 1);
    // One read for each of the three periods, the empty one included.
    EXPECT_EQ (driver.commandCount (ctl::StreamRead) - readsBefore, 3);
    EXPECT_EQ (driver.commandCount (ctl::StreamWrite), 2);
}

TEST_F (AsioDriverTest, WritesTheDriverDropsAreCountedWhereTheHostSeesThem)
{
    startStreaming();
    const auto& statistics = myAsio().getStatistics();

    runPeriod (numberedFrames (0, bufferFrames));
    EXPECT_EQ (statistics.outputWritesRefused.load(), 0u);

    driver.setRefusingWrites (true);
    // Each period is exactly one buffer and so one write, which makes two refused writes.
    runPeriod (numberedFrames (bufferFrames, bufferFrames));
    runPeriod (numberedFrames (2 * bufferFrames, bufferFrames));
    EXPECT_EQ (statistics.outputWritesRefused.load(), 2u);

    driver.setRefusingWrites (false);
    runPeriod (numberedFrames (3 * bufferFrames, bufferFrames));
    EXPECT_EQ (statistics.outputWritesRefused.load(), 2u) << "only the writes that were dropped count";
    // A refusal by the driver is counted apart from buffers dropped on this side.
    EXPECT_EQ (statistics.outputBuffersDropped.load(), 0u);
}

TEST_F (AsioDriverTest, AReadCountTheReplyCannotHoldIsABadReplyNotDroppedBytes)
{
    startStreaming();

    // 46076 bytes is all a 46080-byte reply holds after its count.
    for (const int32_t claimed : {std::numeric_limits<int32_t>::max(), 46077, -12})
    {
        SCOPED_TRACE (claimed);
        driver.claimReadCount (claimed);
        // An empty period is enough, since it still causes a read and the reply then claims bytes
        // it does not carry.
        runPeriod ({});
    }

    driver.claimReadCount (std::nullopt);
    const auto& statistics = myAsio().getStatistics();
    EXPECT_EQ (statistics.badReadReplies.load(), 3u);
    EXPECT_EQ (statistics.inputBytesDropped.load(), 0u) << "bytes that never existed were counted as dropped";
    EXPECT_EQ (statistics.bytesRead.load(), 0u);
    EXPECT_EQ (testHost.switches, 0) << "nothing of a bad reply is taken for frames";

    // The stream goes on: the next true read is taken whole.
    runPeriod (numberedFrames (0, bufferFrames));
    EXPECT_EQ (testHost.switches, 1);
    // 128 frames of 12 bytes are 1536, with nothing added by the three bad replies.
    EXPECT_EQ (statistics.bytesRead.load(), uint64_t (bufferFrames) * frameBytes);
}

TEST_F (AsioDriverTest, InputsArriveSampleExactAndOutputsReachTheDriver)
{
    startStreaming();

    // Periods of 48 frames, as at 48 kHz with 1 ms USB periods: no multiple of the buffer.
    constexpr int periodFrames = 48, periods = 40;

    // The first switch comes in the third period, when 144 frames have arrived and 16 are carried
    // over, so buffers keep starting in the middle of a period.
    for (int p = 0; p < periods; ++p)
        runPeriod (numberedFrames (p * periodFrames, periodFrames));

    const int delivered = periods * periodFrames;
    // Rounded down to whole buffers. Here 40 * 48 = 1920 is exactly 15 * 128, so nothing is left
    // over, but other period counts would leave a rest.
    const int switched = delivered / bufferFrames * bufferFrames;
    ASSERT_EQ (testHost.recorded, switched);

    for (int k = 0; k < switched; ++k)
        ASSERT_EQ (testHost.inputRecord[size_t (k)], expectedSample (k, 0)) << "frame " << k;

    const auto written = driver.takeWritten();
    ASSERT_EQ (written.size(), size_t (switched) * frameBytes);

    // Reads after writes, writes of different sizes: no request carries an earlier one's frames.
    EXPECT_EQ (driver.uncleanStreamRequests(), 0);

    for (int k = 0; k < switched; ++k)
        for (int c = 0; c < 6; ++c)
        {
            // Channels 0 and 1 of frame k come back as -(7k) and -(7k + 1). Checking the rest for
            // zero shows that no other channel leaks into them.
            const auto expected = c < 2 ? int16_t (-expectedSample (k, c)) : int16_t (0);
            ASSERT_EQ (sampleAt (written.data() + size_t (k) * frameBytes, c), expected)
                << "frame " << k << " channel " << c;
        }
}

TEST_F (AsioDriverTest, SamplePositionCountsFramesSinceStart)
{
    startStreaming();

    for (int p = 0; p < 10; ++p)
        runPeriod (numberedFrames (p * bufferFrames, bufferFrames));

    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ (asio->getSamplePosition (&position, &stamp), ASE_OK);
    EXPECT_EQ (position.hi, 0u);
    // Ten periods of one buffer each: 10 * 128.
    EXPECT_EQ (position.lo, 1280u);
    // The two 32-bit halves are joined to test the whole stamp, as either half alone may be zero.
    EXPECT_NE (uint64_t (stamp.hi) << 32 | stamp.lo, 0u);

    // A new start counts from zero again.
    ASSERT_EQ (asio->stop(), ASE_OK);
    ASSERT_EQ (asio->start(), ASE_OK);
    // Read before any period is delivered, so only the restart can have set the position to zero.
    asio->getSamplePosition (&position, &stamp);
    EXPECT_EQ (position.lo, 0u);
}

TEST_F (AsioDriverTest, StartTwiceRunsOneBufferThreadAndStopWithoutStartSendsNothing)
{
    auto threadCount = []
    {
        // Linux lists one entry per thread of the process in this directory.
        return std::distance (std::filesystem::directory_iterator ("/proc/self/task"),
                              std::filesystem::directory_iterator());
    };

    ASSERT_EQ (asio->init (nullptr), ASIOTrue);
    testHost.attach (*asio);

    EXPECT_EQ (asio->stop(), ASE_OK);
    EXPECT_EQ (driver.commandCount (ctl::StreamStop), 0);

    // Taken after init, so that threads started there are part of the baseline and only the buffer
    // thread is new.
    const auto threadsBefore = threadCount();
    EXPECT_EQ (asio->start(), ASE_OK);
    EXPECT_EQ (asio->start(), ASE_OK);
    EXPECT_EQ (threadCount(), threadsBefore + 1);
    EXPECT_EQ (driver.commandCount (ctl::StreamStart), 1);
    EXPECT_TRUE (driver.isRunning());

    EXPECT_EQ (asio->stop(), ASE_OK);
    // The count is of the whole process, whose other threads may still be settling on a busy machine.
    EXPECT_TRUE (zeltest::waitUntil ([&] { return threadCount() == threadsBefore; }, 2))
        << threadCount() << " threads, " << threadsBefore << " before the start";
    EXPECT_EQ (driver.commandCount (ctl::StreamStop), 1);
    EXPECT_FALSE (driver.isRunning());
    // A second stop succeeds like the first but must not send StreamStop again.
    EXPECT_EQ (asio->stop(), ASE_OK);
    EXPECT_EQ (driver.commandCount (ctl::StreamStop), 1);
}

TEST_F (AsioDriverTest, StreamClosedByTheDriverMakesTheHostReset)
{
    startStreaming();
    runPeriod (numberedFrames (0, bufferFrames));

    // A rate or buffer-size change closes the stream and sets the event once more.
    driver.closeStream();
    ASSERT_TRUE (waitUntil ([&] { return testHost.resetRequests == 1; }));

    // The buffer thread has ended: later periods reach nobody.
    const int steps = testHost.steps;
    driver.deliverPeriod (numberedFrames (0, bufferFrames));
    // Something that must not happen cannot be waited for, so the thread gets a short time in
    // which a wrong step would show.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_EQ (testHost.steps, steps);
    EXPECT_EQ (testHost.resetRequests, 1);
}

TEST_F (AsioDriverTest, DriverThatStoppedIsNoticedByTheMonitorAndTheHostResets)
{
    startStreaming();
    driver.setStopped (true);

    // No period is delivered here, so the event stays quiet and only the monitor's polling can
    // find the flag.
    ASSERT_TRUE (waitUntil ([&] { return !myAsio().isChannelOpen(); }));
    ASSERT_TRUE (waitUntil ([&] { return testHost.resetRequests == 1; }));

    // Closing the channel cancelled the held request, which closed the stream in the driver;
    // once the driver is back, init opens a new channel and stream.
    ASSERT_TRUE (waitUntil ([&] { return !driver.isOpen(); }));
    driver.setStopped (false);
    // The old run is stopped before the driver object is opened again.
    asio->stop();
    EXPECT_EQ (asio->init (nullptr), ASIOTrue);
    EXPECT_TRUE (myAsio().isChannelOpen());
    // One open from startStreaming and one from the init above.
    EXPECT_EQ (driver.commandCount (ctl::StreamOpen), 2);
}

TEST_F (AsioDriverTest, ReleasingTheDriverStopsClosesAndCancelsTheHold)
{
    startStreaming();
    // Without this wait the release could come before the hold was parked, and there would be
    // nothing to cancel.
    ASSERT_TRUE (waitUntil ([&] { return driver.holdIsParked(); }));

    asio.reset();

    // Checked without waiting: all of this must be finished by the time the release returns.
    EXPECT_EQ (driver.commandCount (ctl::StreamStop), 1);
    EXPECT_EQ (driver.commandCount (ctl::StreamClose), 1);
    EXPECT_FALSE (driver.isOpen());
    EXPECT_FALSE (driver.holdIsParked());
    EXPECT_EQ (driver.cancelledHolds(), 1);
}

TEST_F (AsioDriverTest, BufferThreadAllocatesNothingWhileStreaming)
{
    // Set before the buffer thread exists, as the flag is not atomic.
    testHost.watchBufferThread = true;
    startStreaming();
    // Watching begins inside the first buffer switch, and the empty period of startStreaming
    // causes none, so one whole buffer is needed before the baseline is taken.
    runPeriod (numberedFrames (0, bufferFrames));
    ASSERT_GE (testHost.switches, 1);

    const auto before = zeltest::watchedAllocations();

    for (int p = 0; p < 200; ++p)
        runPeriod (numberedFrames (p * 48, 48));

    // 200 * 48 = 9600 frames make 75 buffers, 76 with the first one. The lower bound shows that
    // the zero below was measured over real work.
    EXPECT_GT (testHost.switches, 70);
    EXPECT_EQ (zeltest::watchedAllocations() - before, 0);
}
