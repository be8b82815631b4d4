// The libusb backend against a headset emulated through umockdev: what it finds and reads, what
// it claims and gives back, the requests it passes through, the streams it runs for the driver's
// engines, and the errors of a real bus.
#include "driver/core/DeviceContext.h"
#include "driver/device/UsbConfiguration.h"
#include "driver/kernel/sim/ManualClock.h"
#include "driver/usb/libusb/LibusbBus.h"
#include "protocol/ControlPacket.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EmulatedUsbHeadset.h"
#include "tests/support/TolvarHost.h"
#include "tests/support/WaitUntil.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>

namespace tz::test
{
namespace
{
using zeltest::EmulatedHeadsetModel;
using zeltest::EmulatedUsbHeadset;
using zeltest::waitUntil;

constexpr uint8_t capture = EmulatedUsbHeadset::captureEndpoint;
constexpr uint8_t playback = EmulatedUsbHeadset::playbackEndpoint;

// Each test gets its own emulated headset. SetUp leaves it unplugged and creates no bus, so a test
// chooses the model and the moment: plug() connects it and creates a bus in this process, and
// open() takes the device. Tests that run the host plug the headset directly and leave bus null.
class LibusbBackend : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test's body, so no test runs without the
        // emulation.
        ASSERT_TRUE (EmulatedUsbHeadset::preloadActive())
            << "run with LD_PRELOAD=libumockdev-preload.so.0 (ctest sets it)";
    }

    void plug (const EmulatedHeadsetModel& model = {}, bool anyUac1 = false)
    {
        emulated.plug (model);
        std::string error;
        bus = LibusbBus::create (
            anyUac1,
            [this] (std::string_view line)
            {
                std::lock_guard guard (logLock);
                logLines.emplace_back (line);
            },
            error);
        ASSERT_NE (bus, nullptr) << error;
    }

    // A failure to open is recorded but returns null instead of ending the test, since a fatal
    // ASSERT needs a void function. Callers therefore check the pointer before they use it.
    std::unique_ptr<LibusbUac1Device> open()
    {
        std::string error;
        auto device = bus->openFirst (error);
        EXPECT_NE (device, nullptr) << error;
        return device;
    }

    // Returns a copy made under the lock, so a caller can walk it while the bus goes on logging.
    std::vector<std::string> log()
    {
        std::lock_guard guard (logLock);
        return logLines;
    }

    size_t linesContaining (const std::string& text)
    {
        size_t n = 0;
        for (const auto& line : log())
            n += line.find (text) != std::string::npos;
        return n;
    }

    // Members are destroyed from the last to the first. The bus's log function writes to logLines
    // under logLock, so these two have to outlive the bus just as the headset does.
    EmulatedUsbHeadset emulated;
    std::mutex logLock;
    std::vector<std::string> logLines;
    std::unique_ptr<LibusbBus> bus; // after the headset: goes first
};

/** A request set up as the IN engine sets its transfers up: room for 192 bytes a packet. */
void setUpIn (UsbRequest& request, int packets)
{
    // Packet k starts at byte 192 * k, so two packets sit at 0 and 192 in a transfer of 384 bytes.
    // 192 bytes are 48 stereo frames of 16-bit samples. The request needs room for all its
    // packets; the 1920 bytes used below hold ten.
    request.setUpIsochronous (capture, packets);
    for (int k = 0; k < packets; ++k)
        request.packets()[size_t (k)] = {192u * uint32_t (k), 0, 0, 0};
    request.transferLength = 192u * uint32_t (packets);
}

// Collects the status of each finished request. setCompletion takes a function and a context
// pointer, so record is static and gets its Completions object through self. It can run on the
// event thread while the test polls count(), hence the lock. The object has to outlive the
// requests still in flight.
struct Completions
{
    std::mutex lock;
    std::vector<int32_t> statuses;

    static void record (UsbRequest& request, void* self)
    {
        auto& c = *static_cast<Completions*> (self);
        std::lock_guard guard (c.lock);
        c.statuses.push_back (request.status());
    }
    size_t count()
    {
        std::lock_guard guard (lock);
        return statuses.size();
    }
    std::vector<int32_t> all()
    {
        std::lock_guard guard (lock);
        return statuses;
    }
};
} // namespace

//==============================================================================
TEST_F (LibusbBackend, FindsDevicesByTheirIdsAndTheirStreamingFormats)
{
    struct Case
    {
        const char* what;
        EmulatedHeadsetModel model;
        bool anyUac1;
        Uac1Layout::Kind kind;
        uint8_t captureChannels;
    };
    const Case cases[] = {
        {"our model", {}, false, Uac1Layout::Kind::ownModel, 2},
        {"another maker's", {0x1234, 0x0042, "Desk Mic"}, false, Uac1Layout::Kind::notUsable, 0},
        {"another maker's with --any-uac1", {0x1234, 0x0042, "Desk Mic"}, true, Uac1Layout::Kind::classCompliant, 2},
        {"mono microphone with --any-uac1",
         {0x1234, 0x0043, "Mono Set", true},
         true,
         Uac1Layout::Kind::classCompliant,
         1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A headset of its own for each case; the fixture's stays unplugged, so the scan finds
        // exactly one device.
        EmulatedUsbHeadset headset;
        headset.plug (c.model);
        std::string error;
        auto scan = LibusbBus::create (c.anyUac1, {}, error);
        ASSERT_NE (scan, nullptr) << error;

        const auto found = scan->probe (true);
        ASSERT_EQ (found.size(), 1u);
        const auto& d = found[0];
        EXPECT_EQ (d.location.node(), "/dev/bus/usb/001/005");
        EXPECT_EQ (d.vendorId, c.model.vendorId);
        EXPECT_EQ (d.productId, c.model.productId);
        EXPECT_EQ (d.product, c.model.product);
        EXPECT_EQ (d.layout.kind, c.kind) << d.layout.whyNot;
        // An unusable device has no streams to compare. What counts is that the reason names the
        // option that would make it usable, as the next case confirms.
        if (c.kind == Uac1Layout::Kind::notUsable)
        {
            EXPECT_NE (d.layout.whyNot.find ("--any-uac1"), std::string::npos) << d.layout.whyNot;
            continue;
        }
        EXPECT_EQ (d.layout.playback.interfaceNumber, 1);
        EXPECT_EQ (d.layout.playback.alternateSetting, 1);
        EXPECT_EQ (d.layout.playback.endpoint, 0x01);
        EXPECT_EQ (d.layout.playback.maxPacketBytes, 192);
        EXPECT_EQ (d.layout.capture.interfaceNumber, 2);
        EXPECT_EQ (d.layout.capture.endpoint, 0x81);
        EXPECT_EQ (d.layout.capture.channels, c.captureChannels);
        EXPECT_EQ (d.kernelDriven, (std::vector<int>{1, 2})) << "probing claims nothing";
        EXPECT_TRUE (headset.kernelDriverBound (1) && headset.kernelDriverBound (2));
    }
}

TEST_F (LibusbBackend, TakesOnlyTheStreamingInterfacesFromTheKernelAndGivesThemBack)
{
    plug();
    {
        // The inner block ends the device's life, and its destructor is what gives the interfaces
        // back; the checks after the block see the result.
        auto device = open();
        ASSERT_NE (device, nullptr);
        EXPECT_TRUE (emulated.claimed (1) && emulated.claimed (2));
        EXPECT_FALSE (emulated.kernelDriverBound (1) || emulated.kernelDriverBound (2));
        EXPECT_FALSE (emulated.claimed (0)) << "audio control stays with the kernel";
        EXPECT_EQ (device->detachedInterfaces(), "1, 2");

        // The driver's own start-up over the backend.
        const auto identity = readDeviceIdentity (*device);
        ASSERT_TRUE (identity.has_value());
        EXPECT_EQ (identity->vendorId, 0x3206);
        EXPECT_EQ (identity->productId, 0x6002);
        // configureDevice finds both pipes, switches each streaming interface to alternate setting
        // 1 and clears each endpoint's halt once. The checks look at the emulated side as well as
        // at the returned struct.
        const auto configured = configureDevice (*device);
        EXPECT_TRUE (configured.hasAudioInterfaces);
        EXPECT_EQ (configured.capturePipe, 0x81);
        EXPECT_EQ (configured.playbackPipe, 0x01);
        EXPECT_EQ (emulated.alternateSetting (1), 1);
        EXPECT_EQ (emulated.alternateSetting (2), 1);
        EXPECT_EQ (emulated.clearedHalts (0x81), 1);
        EXPECT_EQ (emulated.clearedHalts (0x01), 1);
    }
    EXPECT_FALSE (emulated.claimed (1) || emulated.claimed (2));
    EXPECT_TRUE (emulated.kernelDriverBound (1) && emulated.kernelDriverBound (2));
    // Alternate setting 0 is the idle one of a USB audio streaming interface and reserves no
    // bandwidth.
    EXPECT_EQ (emulated.alternateSetting (1), 0);
    EXPECT_EQ (emulated.alternateSetting (2), 0);
}

TEST_F (LibusbBackend, AKernelDriverThatWillNotLetGoLeavesEveryInterfaceAsItWas)
{
    plug();
    // The detach from interface 1 is refused. Opening has to give up with an error naming the
    // device and the interface, and interface 2 must end up bound and unclaimed too.
    emulated.holdKernelDriver (true);
    std::string error;
    EXPECT_EQ (bus->openFirst (error), nullptr);
    EXPECT_NE (error.find ("3206:6002 at 1-5"), std::string::npos) << error;
    EXPECT_NE (error.find ("cannot be detached from interface 1"), std::string::npos) << error;
    EXPECT_TRUE (emulated.kernelDriverBound (1) && emulated.kernelDriverBound (2));
    EXPECT_FALSE (emulated.claimed (1) || emulated.claimed (2));
}

// A plain TEST, because describeOpenError turns a libusb code and a location into text and needs
// no bus. The codes -3 and -4 have a sentence of their own; -6 gets a general one that carries
// libusb's name for it.
TEST (LibusbOpenErrors, SayWhatStoodInTheWay)
{
    // No permission cannot be played by the emulated bus when the tests run as root.
    const std::pair<int, const char*> cases[] = {
        {-3, "no permission on /dev/bus/usb/001/005 (install the udev rule from the README"}, // LIBUSB_ERROR_ACCESS
        {-4, "the device left before it could be opened"},                                    // LIBUSB_ERROR_NO_DEVICE
        {-6, "the device cannot be opened (LIBUSB_ERROR_BUSY)"},                              // LIBUSB_ERROR_BUSY
    };
    for (const auto& [error, text] : cases)
        EXPECT_NE (describeOpenError (error, {1, 5}).find (text), std::string::npos)
            << describeOpenError (error, {1, 5});
}

TEST_F (LibusbBackend, RateAndVendorRequestsReachTheDeviceAndAStallIsReported)
{
    plug();
    auto device = open();
    ASSERT_NE (device, nullptr);
    const auto timeout = std::chrono::milliseconds (1000);

    for (const uint8_t endpoint : {capture, playback})
    {
        // The rate travels as three bytes, lowest first: 44100 is 0xAC44, so 44 ac 00.
        uint8_t rate[3]{0x44, 0xac, 0x00}; // 44100
        uint32_t n = 0;
        EXPECT_EQ (device->controlTransfer ({0x22, 0x01, 0x0100, endpoint}, rate, timeout, n), ctl::StatusSuccess);
        EXPECT_EQ (emulated.headset().endpointRate (endpoint), 44100);

        uint8_t back[3]{};
        // The same request with the top bit set in its type and its code, which turns it into a
        // read. The three bytes are put together again as 0x44 + 0xac00 = 68 + 44032 = 44100.
        EXPECT_EQ (device->controlTransfer ({0xa2, 0x81, 0x0100, endpoint}, back, timeout, n), ctl::StatusSuccess);
        EXPECT_EQ (n, 3u);
        EXPECT_EQ (back[0] | back[1] << 8 | back[2] << 16, 44100);
    }

    uint8_t answer[2]{};
    uint32_t n = 0;
    EXPECT_EQ (device->controlTransfer ({0xc0, 0x41, 1, 0}, answer, timeout, n), ctl::StatusSuccess);
    EXPECT_EQ (emulated.headset().vendorRequestCount (0x41), 1u);
    EXPECT_EQ (device->vendorRequestCount (0x41), 1u);

    emulated.stallControlRequest (0x42);
    // The stall comes back as a status, and the log line names the request by its type, code,
    // value and index.
    EXPECT_EQ (device->controlTransfer ({0xc0, 0x42, 0, 0}, answer, timeout, n), ctl::StatusUnsuccessful);
    EXPECT_EQ (
        linesContaining ("3206:6002 at 1-5: control request c0 42 value 0000 index 0000 failed: the device stalled it"),
        1u);
}

TEST_F (LibusbBackend, IsochronousPacketsCarryTheBytesExactlyAndAMonoMicrophoneIsWidened)
{
    for (const bool mono : {false, true})
    {
        SCOPED_TRACE (mono ? "mono microphone" : "stereo microphone");
        EmulatedUsbHeadset headset;
        headset.plug ({0x3206, 0x6002, "ZEL USB Audio", mono, -1234});
        std::string error;
        auto scan = LibusbBus::create (true, {}, error);
        ASSERT_NE (scan, nullptr) << error;
        auto device = scan->openFirst (error);
        ASSERT_NE (device, nullptr) << error;
        ASSERT_EQ (configureDevice (*device).hasAudioInterfaces, true);

        Completions done;
        UsbRequest out (1920), in (1920);
        out.setCompletion (Completions::record, &done);
        in.setCompletion (Completions::record, &done);

        // OUT: packets back to back, as the OUT engine fills them, lengths as the IN side set them.
        const uint32_t lengths[] = {192, 176, 180, 192};
        // The four packets differ in length and lie without gaps: offsets 0, 192, 368 and 548, 740
        // bytes in all. Each byte holds its position modulo 256, so a packet padded to 192 bytes
        // or taken from a wrong offset shows up as a jump in the pattern.
        out.setUpIsochronous (playback, 4);
        uint32_t offset = 0;
        for (int k = 0; k < 4; ++k)
        {
            out.packets()[size_t (k)] = {offset, lengths[k], 0, 0};
            for (uint32_t b = 0; b < lengths[k]; ++b)
                out.buffer()[offset + b] = uint8_t (offset + b);
            offset += lengths[k];
        }
        out.transferLength = offset;
        setUpIn (in, 3);

        device->submitIsochronous (out);
        device->submitIsochronous (in);
        // The headset holds transfers until it is told to finish them. Both must have arrived, or
        // completeTransfers would find nothing to complete.
        ASSERT_TRUE (
            waitUntil ([&] { return headset.heldTransfers (playback) == 1 && headset.heldTransfers (capture) == 1; }));
        EXPECT_EQ (headset.completeTransfers (capture, 1), 1);
        EXPECT_EQ (headset.completeTransfers (playback, 1), 1);
        ASSERT_TRUE (waitUntil ([&] { return done.count() == 2; }));
        EXPECT_EQ (done.all(), (std::vector<int32_t>{ctl::StatusSuccess, ctl::StatusSuccess})) << "in completion order";

        EXPECT_EQ (headset.outPacketLengths(), (std::vector<uint32_t>{192, 176, 180, 192}));
        const auto played = headset.playedSamples();
        ASSERT_EQ (played.size() * 2, size_t (offset));
        for (uint32_t b = 0; b < offset; ++b)
            ASSERT_EQ (reinterpret_cast<const uint8_t*> (played.data())[b], uint8_t (b)) << "byte " << b;
        for (const auto& p : out.packets())
            EXPECT_EQ (p.actualLength, p.length);

        // A mono microphone sends 96 bytes for 48 frames. The backend doubles each sample into
        // left and right, so the driver sees 192 bytes and -1234 in all 96 positions in either
        // pass.
        for (const auto& p : in.packets())
        {
            EXPECT_EQ (p.actualLength, 192u) << "48 stereo frames, widened from mono or not";
            for (uint32_t b = 0; b < 192; b += 2)
            {
                int16_t sample = 0;
                std::memcpy (&sample, in.buffer().data() + p.offset + b, 2);
                ASSERT_EQ (sample, -1234) << "packet at " << p.offset << ", byte " << b;
            }
        }
    }
}

//==============================================================================
TEST_F (LibusbBackend, TheDriversEnginesPlayTheMonitoredMicrophoneThroughTheBackend)
{
    plug ({0x3206, 0x6002, "ZEL USB Audio", false, 1000});
    auto device = open();
    ASSERT_NE (device, nullptr);
    const auto configured = configureDevice (*device);
    ASSERT_TRUE (configured.hasAudioInterfaces);

    // The event thread runs every completion; it is watched for allocations from its first one on.
    UsbRequest marker (1920);
    // The event thread can only be put under watch by code running on it, so the completion of a
    // throwaway transfer switches the watch on.
    marker.setCompletion ([] (UsbRequest&, void*) { zeltest::watchAllocationsOnThisThread(); }, nullptr);
    setUpIn (marker, 1);
    device->submitIsochronous (marker);
    ASSERT_TRUE (waitUntil ([&] { return emulated.heldTransfers (capture) == 1; }));
    emulated.completeTransfers (capture, 1);

    // Nothing in this test moves the clock; the pace of the stream comes from the transfers
    // completed in the loop.
    ManualClock clock;
    DeviceContext context;
    context.usb.capturePipe = configured.capturePipe;
    context.usb.playbackPipe = configured.playbackPipe;
    context.live.switchMonitor = 1;
    context.live.playmainvol = 50;
    context.createEngines (*device, clock);
    context.startEngines();

    // The device's clock, both directions in step: every round completes the oldest IN
    // transfer and the oldest OUT transfer.
    long allocationsAfterWarmUp = 0;
    // The first 20 rounds may allocate while the stream settles. The count taken at round 20 must
    // still stand after the remaining 40.
    for (int round = 0; round < 60; ++round)
    {
        if (round == 20)
            allocationsAfterWarmUp = zeltest::watchedAllocations();
        // An engine has to have submitted its next transfer before the round can finish one;
        // waiting for that keeps the test from outrunning the event thread.
        ASSERT_TRUE (waitUntil ([&] { return emulated.heldTransfers (capture) > 0; })) << "round " << round;
        emulated.completeTransfers (capture, 1);
        ASSERT_TRUE (waitUntil ([&] { return emulated.heldTransfers (playback) > 0; })) << "round " << round;
        emulated.completeTransfers (playback, 1);
    }
    EXPECT_EQ (zeltest::watchedAllocations(), allocationsAfterWarmUp)
        << "completions, periods and resubmissions allocate nothing of ours (libusb's own URBs aside)";
    context.stopEngines();

    const auto lengths = emulated.outPacketLengths();
    ASSERT_GT (lengths.size(), 40u);
    for (const auto length : lengths)
        ASSERT_EQ (length, 192u) << "OUT packets copy the 48-frame IN packets";

    // Half the microphone's 1000 on both headphone channels, once the stream has filled.
    const auto played = emulated.playedSamples();
    // 192 bytes are 96 samples, so the loop covers the last 20 packets, 1920 samples, and leaves
    // out the start, where the stream is still filling. The ASSERT also keeps the unsigned
    // subtraction from wrapping below zero. 1000 at a volume of 50 comes out as 500.
    ASSERT_GT (played.size(), 20u * 96);
    for (size_t s = played.size() - 20 * 96; s < played.size(); ++s)
        ASSERT_EQ (played[s], 500) << "sample " << s;
}

TEST_F (LibusbBackend, FailedOrStalledTransfersGetOneLogLineAndTheStreamRunsOnAfterwards)
{
    struct Case
    {
        const char* what;
        int urbStatus;
        bool packetsOnly; // the transfer completes, its packets failed
        int32_t status;   // what the driver's engine sees for each of them
        const char* line;
        int haltsCleared;
    };
    // With EPROTO the transfer itself fails, and the engine sees that in its status. With EPIPE
    // the transfer succeeds and only its packets carry the error, so the completion says success,
    // while the backend still logs the stall and clears the halt once for each of the three failed
    // transfers.
    const Case cases[] = {
        {"a bus error on the whole transfer", -EPROTO, false, ctl::StatusUnsuccessful, "failed: transfer error", 0},
        {"a stalled endpoint", -EPIPE, true, ctl::StatusSuccess, "failed: the endpoint stalled", 3},
    };

    plug();
    auto device = open();
    ASSERT_NE (device, nullptr);
    ASSERT_TRUE (configureDevice (*device).hasAudioInterfaces);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        {
            // Both cases share one log; emptied here, it lets each case count its own lines.
            std::lock_guard guard (logLock);
            logLines.clear();
        }
        Completions done;
        UsbRequest in (1920);
        in.setCompletion (Completions::record, &done);
        // Three failures, then a good transfer: four rounds are enough to see one line for the run
        // of failures and one for the recovery.
        emulated.failNextTransfers (capture, 3, c.urbStatus, c.packetsOnly);
        // configureDevice has already cleared this halt once, so only the difference counts.
        const int halts = emulated.clearedHalts (capture);
        for (size_t i = 1; i <= 4; ++i)
        {
            // The same request is used again, so its packets are set up afresh each time, and only
            // after the last completion has been seen: until then the backend is still working
            // with it.
            setUpIn (in, 2);
            device->submitIsochronous (in);
            ASSERT_TRUE (waitUntil ([&] { return emulated.heldTransfers (capture) == 1; }));
            emulated.completeTransfers (capture, 1);
            ASSERT_TRUE (waitUntil ([&] { return done.count() == i; }));
        }

        EXPECT_EQ (done.all(), (std::vector<int32_t>{c.status, c.status, c.status, ctl::StatusSuccess}));
        for (const auto& p : in.packets())
            EXPECT_EQ (p.actualLength, 192u) << "the fourth transfer carries its packets";
        EXPECT_EQ (linesContaining (std::string ("transfer on endpoint 81 ") + c.line), 1u)
            << ::testing::PrintToString (log());
        EXPECT_EQ (linesContaining ("transfers on endpoint 81 run again"), 1u);
        EXPECT_EQ (emulated.clearedHalts (capture) - halts, c.haltsCleared);
    }
}

TEST_F (LibusbBackend, RemovalMidStreamCompletesEveryTransferAsGoneAndRefusesNewOnes)
{
    plug();
    // Counts departures from the headset's own location only. The count is atomic because the test
    // polls it while the listener may be called on another thread.
    struct Departures : LibusbBus::HotplugListener
    {
        std::atomic<int> count{0};
        void arrived (UsbLocation) override {}
        void left (UsbLocation where) override
        {
            if (where == UsbLocation{1, 5})
                ++count;
        }
    } departures;
    // Hotplug events may not be available; the departure is checked at the end only if watch()
    // said they are.
    const bool hotplug = bus->watch (departures);

    auto device = open();
    ASSERT_NE (device, nullptr);
    ASSERT_TRUE (configureDevice (*device).hasAudioInterfaces);

    Completions done;
    std::vector<std::unique_ptr<UsbRequest>> requests;
    for (int i = 0; i < 3; ++i)
    {
        // The backend goes on using a request after submitIsochronous returns, so each one is
        // allocated on its own and stays put when the vector grows.
        requests.push_back (std::make_unique<UsbRequest> (1920));
        requests.back()->setCompletion (Completions::record, &done);
        setUpIn (*requests.back(), 2);
        device->submitIsochronous (*requests.back());
    }
    ASSERT_TRUE (waitUntil ([&] { return emulated.heldTransfers (capture) == 3; }));
    // One transfer ends normally before the unplug, which leaves two in flight to be completed as
    // gone.
    emulated.completeTransfers (capture, 1);
    ASSERT_TRUE (waitUntil ([&] { return done.count() == 1; }));

    emulated.unplug();
    ASSERT_TRUE (waitUntil ([&] { return done.count() == 3; }));
    EXPECT_EQ (done.all(), (std::vector<int32_t>{ctl::StatusSuccess, ctl::StatusDeviceNotConnected,
                                                 ctl::StatusDeviceNotConnected}));

    setUpIn (*requests[0], 2);
    // There is no wait here: the completion has run before submitIsochronous returns, so a caller
    // must not hold a lock that its completion takes.
    device->submitIsochronous (*requests[0]);
    ASSERT_EQ (done.count(), 4u) << "a transfer the device cannot take completes at once";
    EXPECT_EQ (done.all().back(), ctl::StatusDeviceNotConnected);
    // Three transfers failed for the same reason, two in flight and one refused, and still share
    // one line.
    EXPECT_EQ (linesContaining ("endpoint 81 failed: the device is gone"), 1u) << ::testing::PrintToString (log());

    if (hotplug)
    {
        EXPECT_TRUE (waitUntil ([&] { return departures.count.load() == 1; }, 5));
    }
    // Destroyed by hand, so that what its destructor logs can be checked.
    device.reset();
    EXPECT_EQ (linesContaining ("could not be given back"), 0u) << "a device that is gone needs nothing back";
}

//==============================================================================
// The host process sees the emulated headset too: it inherits the testbed and the preload, and
// its usbdevfs requests come back to this process.
TEST_F (LibusbBackend, TheHostProbesWithoutClaimingAndStreamsOnTheHeadsetUntilSigterm)
{
    // Plugged without creating a bus in this process, so the host is the only one that could claim
    // anything.
    emulated.plug();

    const auto folder = std::filesystem::temp_directory_path() / ("tolvar-zel-probe-" + std::to_string (::getpid()));
    std::filesystem::create_directories (folder);
    const auto probeOut = folder / "probe.txt";
    const pid_t probe = zeltest::startChild ({zeltest::TolvarHost::program().string(), "--probe"}, probeOut);
    ASSERT_GT (probe, 0);
    int status = -1;
    // Polled without blocking, so a probe that hangs fails the test instead of stopping it.
    ASSERT_TRUE (waitUntil ([&] { return ::waitpid (probe, &status, WNOHANG) == probe; }));
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    std::stringstream probed;
    probed << std::ifstream (probeOut).rdbuf();
    std::filesystem::remove_all (folder);
    for (const char* line : {"1-5 3206:6002 (ZEL USB Audio) /dev/bus/usb/001/005",
                             "our model: playback interface 1 alternate setting 1 endpoint 01 (192 bytes), capture "
                             "interface 2 alternate setting 1 endpoint 81 (192 bytes, stereo)",
                             "the kernel's driver holds interface 1 2"})
        EXPECT_NE (probed.str().find (line), std::string::npos) << line << "\n" << probed.str();
    EXPECT_TRUE (emulated.kernelDriverBound (1) && emulated.kernelDriverBound (2)) << "probing claims nothing";

    zeltest::TolvarHost host ({"--usb", "libusb"});
    ASSERT_TRUE (host.start()) << host.output();
    EXPECT_NE (host.output().find ("(3206:6002 at 1-5, our model, playback on interface 1, capture on interface 2, "
                                   "taken from the kernel's driver: 1, 2) at 48000 Hz"),
               std::string::npos)
        << host.output();
    EXPECT_TRUE (emulated.claimed (1) && emulated.claimed (2));
    EXPECT_TRUE (waitUntil ([&] { return emulated.heldTransfers (capture) > 0; })) << "the IN stream runs";

    EXPECT_EQ (host.stop(), 0) << host.output();
    EXPECT_FALSE (emulated.claimed (1) || emulated.claimed (2));
    EXPECT_TRUE (emulated.kernelDriverBound (1) && emulated.kernelDriverBound (2)) << "given back at SIGTERM";

    // A crash of the host's own code gives them back as well (with no core file left behind).
    const rlimit noCore{0, 0};
    ::setrlimit (RLIMIT_CORE, &noCore);
    // The core limit set just above is inherited by the host started here, the second run of the
    // same TolvarHost object.
    ASSERT_TRUE (host.start()) << host.output();
    EXPECT_FALSE (emulated.kernelDriverBound (1) || emulated.kernelDriverBound (2));
    host.signal (SIGSEGV);
    // -1 stands for an end by signal, where the orderly stop above gave 0.
    EXPECT_EQ (host.wait(), -1);
    EXPECT_FALSE (emulated.claimed (1) || emulated.claimed (2));
    // Claims end with the process that held them, but a detached kernel driver does not come back
    // by itself, so this is the check that shows the host gave the interfaces back while crashing.
    EXPECT_TRUE (emulated.kernelDriverBound (1) && emulated.kernelDriverBound (2)) << "given back at a crash";
}

TEST_F (LibusbBackend, TheHostTakesAHeadsetPluggedInLaterAndLosesItWhenPulledOut)
{
    // No headset is plugged in yet, so the host is only launched and then followed through its
    // output; the test above uses start() with a device present.
    zeltest::TolvarHost host ({"--usb", "libusb"});
    host.launch();
    ASSERT_TRUE (host.waitForOutput ("tolvar-zel: no device yet, waiting for one (libusb)")) << host.output();

    emulated.plug();
    ASSERT_TRUE (host.waitForOutput ("tolvar-zel: device arrived")) << host.output();
    EXPECT_TRUE (host.waitForDevice());
    // The stream has to be running before the unplug, or there would be no transfer to fail and no
    // line about endpoint 81 in the output.
    ASSERT_TRUE (waitUntil ([&] { return emulated.heldTransfers (capture) > 0; }));

    emulated.unplug();
    EXPECT_TRUE (host.waitForOutput ("tolvar-zel: device removed")) << host.output();
    EXPECT_TRUE (host.waitForNoDevice());
    EXPECT_NE (host.output().find ("transfer on endpoint 81 failed: the device is gone"), std::string::npos)
        << host.output();
    EXPECT_EQ (host.stop(), 0) << "the host outlives its device: " << host.output();
}

} // namespace tz::test
