// The ASIO buffer thread sends a read and a write on every wake-up: a request must not
// allocate on the calling thread. Allocations are counted per thread by replacing the global
// operator new in this test executable.
#include "device/DeviceDiscovery.h"
#include "device/RequestSlot.h"
#include "driver/channel/ChannelHost.h"
#include "protocol/ChannelFrame.h"
#include "tests/driver/channel/ChannelTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace
{
thread_local long allocationsOnThisThread = 0;
}

void* operator new (std::size_t size)
{
    ++allocationsOnThisThread;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

namespace
{
/** Answers like StreamRead: fills its reply, allocates nothing. */
class ReadLikeDispatcher : public tz::ControlDispatcher
{
public:
    int32_t dispatch (tz::IoRequest& request) override
    {
        ctl::writeI32 (request.output(), ctl::stream::readReplyCount, 1200);
        return ctl::StatusSuccess;
    }
};
} // namespace

TEST (ControlChannelAllocation, StreamSizedRequestsAllocateNothingOnTheCallingThread)
{
    zeltest::TempFolder folder;
    ReadLikeDispatcher dispatcher;
    auto host = tz::ChannelHost::create (folder.path);
    ASSERT_NE (host, nullptr);
    auto device = host->publishDevice ("0001", "tolvar-zel-service", dispatcher);
    ASSERT_NE (device, nullptr);
    ASSERT_TRUE (device->addInterface ("xmosctl"));

    auto channel = zel::openControlChannel ((device->folder() / "xmosctl").string(), zel::ChannelFlavour::overlapped);
    ASSERT_NE (channel, nullptr);

    // The same requests through a shared slot, offered with a request the dispatcher answers.
    auto slot = zel::RequestSlot::create();
    ASSERT_NE (slot, nullptr);
    std::vector<uint8_t> offerReply (16);
    auto offer = channel->startHeld (ctl::IoctlDeviceSettings, std::vector<uint8_t> (16), offerReply, slot.get());
    ASSERT_EQ (offer->wait(), ctl::StatusSuccess);
    ASSERT_TRUE (slot->isAccepted());

    std::vector<uint8_t> request (ctl::stream::dataLength);
    std::vector<uint8_t> reply (ctl::stream::dataLength);
    ctl::writeI32 (request, 0, ctl::StreamRead);

    {
        // The counter itself sees this thread's allocations.
        const long probe = allocationsOnThisThread;
        auto counted = std::make_unique<int> (1);
        ASSERT_GT (allocationsOnThisThread, probe);
    }

    const long before = allocationsOnThisThread;
    int failures = 0;
    for (int i = 0; i < 200; ++i)
    {
        if (channel->request (ctl::IoctlAsioStream, request, reply) != ctl::StatusSuccess)
            ++failures;
        if (slot->request (ctl::IoctlAsioStream, request, reply, std::chrono::microseconds (100),
                           std::chrono::milliseconds (5000)) != ctl::StatusSuccess)
            ++failures;
    }
    const long allocations = allocationsOnThisThread - before;

    EXPECT_EQ (failures, 0);
    EXPECT_EQ (ctl::readI32 (reply, 0), 1200);
    EXPECT_EQ (allocations, 0);
}
