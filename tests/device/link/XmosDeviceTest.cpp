// The device object's operations and result conventions, against the real channel host.
#include "device/XmosDevice.h"
#include "driver/channel/ChannelHost.h"
#include "protocol/ChannelFrame.h"
#include "tests/driver/channel/ChannelTestSupport.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zel;

namespace
{
// Runs a real channel host in a temporary folder, with a scripted dispatcher in the driver's
// place. The members are destroyed from the last to the first, so the published device goes before
// the host, and both go before the dispatcher and the folder they were given.
class XmosDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = tz::ChannelHost::create (folder.path);
        ASSERT_NE (host, nullptr);
        publish();
    }

    // Also called in the middle of a test to bring a device back under the same name; the old one
    // must have been reset by then.
    void publish()
    {
        device = host->publishDevice ("usb-0001", "tolvar-zel-service", dispatcher);
        ASSERT_NE (device, nullptr);
        // Discovery finds the wave interface and the control path is derived from it, so open
        // needs both: the first to be found, the second to connect to.
        ASSERT_TRUE (device->addInterface ("wave48000"));
        ASSERT_TRUE (device->addInterface ("xmosctl"));
    }

    zeltest::TempFolder folder;
    zeltest::ScriptedDispatcher dispatcher;
    std::unique_ptr<tz::ChannelHost> host;
    std::unique_ptr<tz::PublishedDevice> device;
};

// Copied into a vector so that it can be compared directly with the input the dispatcher recorded.
std::vector<uint8_t> settingsGet()
{
    const auto packet = ctl::makeSettingsGet (ctl::GetDeviceInfo);
    return {packet.begin(), packet.end()};
}
} // namespace

TEST_F (XmosDeviceTest, RequestsBeforeOpenReturnMinusOneAndSendNothing)
{
    XmosDevice xmos (folder.path);
    auto request = settingsGet();
    std::vector<uint8_t> reply (128);
    uint8_t buffer[64] = {};

    EXPECT_FALSE (xmos.isOpen());
    // -1 says that no channel is held, as opposed to -2 for a request that failed on one.
    EXPECT_EQ (xmos.settingsRequest (request.data(), 128, reply.data(), 128), -1);
    EXPECT_EQ (xmos.passthroughRequest (request.data(), 128, reply.data(), 128), -1);
    EXPECT_EQ (xmos.controlTransfer (0x17, 0x41, 1, 0, 0, buffer, 0), -1);
    EXPECT_TRUE (dispatcher.seen().empty());
    // With no connection counted either, a request evidently does not open the device by itself.
    EXPECT_EQ (device->connectionCount(), 0u);
}

TEST_F (XmosDeviceTest, OpensTheControlFilterOfTheFoundDevice)
{
    XmosDevice xmos (folder.path);
    ASSERT_TRUE (xmos.open());
    EXPECT_TRUE (xmos.isOpen());

    auto request = settingsGet();
    std::vector<uint8_t> reply (128);
    EXPECT_EQ (xmos.settingsRequest (request.data(), 128, reply.data(), 128), 1);

    const auto seen = dispatcher.seen();
    // Exactly one request shows that opening sends nothing of its own to the dispatcher.
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].code, uint32_t (ctl::IoctlDeviceSettings));
    EXPECT_EQ (seen[0].input, request);
}

TEST_F (XmosDeviceTest, OpenTwiceLeavesExactlyOneConnection)
{
    XmosDevice xmos (folder.path);
    ASSERT_TRUE (xmos.open());
    // The second open succeeds without a close in between and replaces the channel already held.
    ASSERT_TRUE (xmos.open());

    // The first connection's end reaches the host asynchronously.
    EXPECT_TRUE (zeltest::waitUntil ([&] { return device->connectionCount() == 1; }));
    EXPECT_EQ (device->connectionCount(), 1u);
}

TEST_F (XmosDeviceTest, CloseReportsWhetherAChannelWasHeld)
{
    XmosDevice xmos (folder.path);
    EXPECT_EQ (xmos.close(), 0) << "nothing open";

    ASSERT_TRUE (xmos.open());
    EXPECT_NE (xmos.close(), 0);
    EXPECT_FALSE (xmos.isOpen());
    EXPECT_EQ (xmos.close(), 0);
    // The host learns of the closed connection on its own side, so its count may drop some time
    // after close has returned.
    EXPECT_TRUE (zeltest::waitUntil ([&] { return device->connectionCount() == 0; }));
}

TEST_F (XmosDeviceTest, OpenFailsWithoutADevice)
{
    // Destroying the published device leaves the host and the run folder in place, so open fails
    // for want of a device, not of a folder.
    device.reset();
    XmosDevice xmos (folder.path);
    EXPECT_FALSE (xmos.open());
    EXPECT_FALSE (xmos.isOpen());
}

TEST_F (XmosDeviceTest, SuccessValuesDifferAndDriverFailuresGiveMinusTwo)
{
    XmosDevice xmos (folder.path);
    ASSERT_TRUE (xmos.open());

    std::vector<uint8_t> request (128, 0);
    uint8_t buffer[64] = {};

    // `code` is the control code the driver must see. passthroughRequest and controlTransfer share
    // one, so the two differ in their packets and not in their code.
    struct Operation
    {
        const char* name;
        int successValue;
        uint32_t code;
        std::function<int()> call;
    };

    // Declared before the table because its lambdas capture it by reference.
    std::vector<uint8_t> reply (128, 0xaa);
    const Operation operations[] = {
        {"settingsRequest", 1, ctl::IoctlDeviceSettings,
         [&] { return xmos.settingsRequest (request.data(), 128, reply.data(), 128); }},
        {"passthroughRequest", 0, ctl::IoctlUsbPassthrough,
         [&] { return xmos.passthroughRequest (request.data(), 128, reply.data(), 128); }},
        {"controlTransfer", 0, ctl::IoctlUsbPassthrough,
         [&] { return xmos.controlTransfer (0x17, 0x41, 1, 0, 0, buffer, 0); }},
    };

    for (const auto& operation : operations)
    {
        // Starts at 0 in each pass, so a call that did not reach the handler cannot pass on the
        // code of the operation before it.
        uint32_t seenCode = 0;
        dispatcher.handler = [&] (tz::IoRequest& r)
        {
            seenCode = r.controlCode();
            std::fill (r.output().begin(), r.output().end(), uint8_t (0x55));
            return ctl::StatusSuccess;
        };
        EXPECT_EQ (operation.call(), operation.successValue) << operation.name;
        EXPECT_EQ (seenCode, operation.code) << operation.name;

        dispatcher.handler = [] (tz::IoRequest& r)
        {
            // The driver fills its output even though it fails, so any byte let through to the
            // caller would show up as 0x66 instead of 0xaa.
            std::fill (r.output().begin(), r.output().end(), uint8_t (0x66));
            return ctl::StatusUnsuccessful;
        };
        // The successful call may have left 0x55 in the reply, so the marker is set again before
        // the failing one.
        std::fill (reply.begin(), reply.end(), uint8_t (0xaa));
        EXPECT_EQ (operation.call(), -2) << operation.name;
        EXPECT_EQ (reply, std::vector<uint8_t> (128, 0xaa)) << operation.name << ": a failed request writes nothing";
    }
}

TEST_F (XmosDeviceTest, ControlTransferBuildsItsPacket)
{
    std::vector<uint8_t> sent;
    dispatcher.handler = [&] (tz::IoRequest& r)
    {
        // The input is copied because it is checked after the request has finished.
        sent.assign (r.input().begin(), r.input().end());
        // These bytes must not come back: the checks at the end find the caller's buffer still
        // holding 1 to 8.
        std::fill (r.output().begin(), r.output().end(), uint8_t (0x77));
        return ctl::StatusSuccess;
    };

    XmosDevice xmos (folder.path);
    ASSERT_TRUE (xmos.open());

    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The cast happens before the call: 0x101 is 257, and a uint8_t keeps 257 - 256 = 1. The
    // packet must then hold 1 in all four bytes of the field taken together.
    EXPECT_EQ (xmos.controlTransfer (0x17, 0x41, 0x1234, 0x0002, 8, buffer, static_cast<uint8_t> (0x101)), 0);

    namespace pt = ctl::passthrough;
    // An ASSERT, because the reads below use fixed offsets and need the full length.
    ASSERT_EQ (sent.size(), size_t (pt::controlTransferLength));
    EXPECT_EQ (ctl::readI32 (sent, 0), ctl::ControlTransfer);
    EXPECT_EQ (ctl::readI32 (sent, pt::urbFunctionOffset), 0x17);
    EXPECT_EQ (ctl::readI32 (sent, pt::requestOffset), 0x41);
    EXPECT_EQ (ctl::readI32 (sent, pt::valueOffset), 0x1234);
    EXPECT_EQ (ctl::readI32 (sent, pt::indexOffset), 2);
    EXPECT_EQ (ctl::readI32 (sent, pt::lengthOffset), 8);
    EXPECT_EQ (ctl::readI32 (sent, pt::directionOffset), 0x01) << "direction reduced to its low byte";
    EXPECT_EQ (ctl::readI32 (sent, 28), 0);
    EXPECT_EQ (std::vector<uint8_t> (sent.begin() + pt::dataOffset, sent.begin() + pt::dataOffset + 8),
               std::vector<uint8_t> (buffer, buffer + 8));
    // The packet has a fixed length whatever the data stage: after the 8 data bytes, the rest must
    // be zero.
    EXPECT_TRUE (std::all_of (sent.begin() + pt::dataOffset + 8, sent.end(), [] (uint8_t b) { return b == 0; }));

    // The caller's buffer is only as long as its data stage: nothing is written over it.
    EXPECT_EQ (buffer[0], 1);
    EXPECT_EQ (buffer[7], 8);
}

TEST_F (XmosDeviceTest, RequestsFailWithMinusTwoOnceTheDeviceIsGone)
{
    XmosDevice xmos (folder.path);
    ASSERT_TRUE (xmos.open());
    // Unpublishing ends the service but keeps the object, while the device object still holds its
    // channel; hence -2 below and not -1.
    device->unpublish();

    auto request = settingsGet();
    std::vector<uint8_t> reply (128);
    EXPECT_EQ (xmos.settingsRequest (request.data(), 128, reply.data(), 128), -2);
    EXPECT_TRUE (xmos.isOpen()) << "the owner closes it when it notices";

    device.reset();
    publish();
    // No close comes first: open replaces the dead channel by itself, and the next request
    // succeeds.
    EXPECT_TRUE (xmos.open()) << "a returning device is picked up again";
    EXPECT_EQ (xmos.settingsRequest (request.data(), 128, reply.data(), 128), 1);
}

TEST_F (XmosDeviceTest, CloseWaitsForARequestInFlight)
{
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    dispatcher.handler = [&] (tz::IoRequest&)
    {
        entered = true;
        // Holds the request inside the driver until the test lets it go. Both flags are atomic
        // because the handler does not run on the test's thread.
        while (!release)
            std::this_thread::yield();
        return ctl::StatusSuccess;
    };

    XmosDevice xmos (folder.path);
    ASSERT_TRUE (xmos.open());

    auto request = settingsGet();
    std::vector<uint8_t> reply (128);
    int requestResult = 0;
    std::thread requester ([&] { requestResult = xmos.settingsRequest (request.data(), 128, reply.data(), 128); });
    // Without this wait the closer could run before the request had started, and the test would
    // show nothing about overlap.
    ASSERT_TRUE (zeltest::waitUntil ([&] { return entered.load(); }));

    // -9 is not a result of close, so a closer that stored nothing would be noticed.
    int closeResult = -9;
    std::atomic<bool> closed{false};
    std::thread closer (
        [&]
        {
            closeResult = xmos.close();
            closed = true;
        });

    // However long the closer gets, it cannot finish while the request is in the driver.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (closed.load()) << "close overlapped the request in flight";
    // Must come before the joins: the requester waits for the handler, and the closer waits for
    // the requester. The joins also make the two plain int results ready to read here.
    release = true;
    requester.join();
    closer.join();

    EXPECT_EQ (requestResult, 1) << "the request finished on the channel it started on";
    EXPECT_EQ (closeResult, 1);
    EXPECT_FALSE (xmos.isOpen());
}
