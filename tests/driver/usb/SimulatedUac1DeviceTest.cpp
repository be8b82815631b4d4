/*
 * Checks a simulated USB audio headset from the outside: descriptors, rates and vendor requests go
 * through control transfers, sound through isochronous requests, and results come back through a
 * completion callback. Simulated time moves by explicit advance calls, so packet counts and sample
 * values can be predicted exactly. The fixture joins a counting source to the capture side and a
 * recording sink to the playback side. Streaming tests select the configuration and alternate
 * settings, then set up a request, submit it and advance the clock.
 */
#include "driver/usb/sim/SimulatedUac1Device.h"
#include "driver/sound/SignalSinks.h"
#include "driver/usb/UsbDescriptors.h"
#include "protocol/ControlPacket.h"

#include <cstring>
#include <gtest/gtest.h>

namespace tz
{
namespace
{
/** Counts up one per sample, so a test sees exactly which frames arrived. */
class RampSource : public SampleSource
{
public:
    // The counter carries over between calls, so frames the device drew but did not deliver show
    // up as a jump in the values.
    void read (std::span<int16_t> stereo) noexcept override
    {
        for (auto& s : stereo)
            s = next++;
    }
    int16_t next = 1;
};

struct Completed
{
    int count = 0;
    int32_t status = 0;
};

void recordCompletion (UsbRequest& r, void* context)
{
    auto* c = static_cast<Completed*> (context);
    ++c->count;
    c->status = r.status();
}

/** An IN transfer set up as the driver does: packet k at 192 * k, length 0. */
void setUpIn (UsbRequest& r, int packets)
{
    r.setUpIsochronous (SimulatedUac1Device::captureEndpoint, packets);
    for (int k = 0; k < packets; ++k)
        r.packets()[size_t (k)].offset = uint32_t (192 * k);
    // The full capacity goes in here; completion replaces it with the bytes received, for example
    // 1920 becoming 1764 at 44.1 kHz. Ten packets fill the fixture's 1920-byte buffer.
    r.transferLength = uint32_t (192 * packets);
}

int32_t setRate (SimulatedUac1Device& sim, uint8_t endpoint, int32_t rate)
{
    // The rate travels as three bytes, lowest first: 48000 is 0xBB80 and goes out as 80 BB 00,
    // while 96000 needs the third byte (00 77 01).
    uint8_t data[3]{uint8_t (rate), uint8_t (rate >> 8), uint8_t (rate >> 16)};
    uint32_t n = 0;
    return sim.controlTransfer (
        {usb::typeClass | usb::recipientEndpoint, usb::audioSetCur, usb::samplingFrequencyControl, endpoint}, data,
        std::chrono::milliseconds (1000), n);
}

// Returns the bytes the device supplied, cut to the reported count, or an empty vector when the
// transfer fails. The removal check relies on that empty result.
std::vector<uint8_t> getDescriptor (SimulatedUac1Device& sim, uint8_t type, uint8_t index, size_t length)
{
    std::vector<uint8_t> data (length);
    uint32_t n = 0;
    const auto status = sim.controlTransfer (
        {usb::directionIn, usb::requestGetDescriptor, uint16_t ((type << 8) | index), usb::languageEnglishUs}, data,
        std::chrono::milliseconds (1000), n);
    data.resize (ctl::isSuccess (status) ? n : 0);
    return data;
}

class SimDevice : public ::testing::Test
{
protected:
    void streamBoth()
    {
        ASSERT_EQ (sim.setConfiguration (1), ctl::StatusSuccess);
        ASSERT_EQ (sim.selectInterface (1, 1), ctl::StatusSuccess);
        ASSERT_EQ (sim.selectInterface (2, 1), ctl::StatusSuccess);
    }

    // Both sound ends are declared above the device that uses them, since members are built in
    // declaration order and destroyed in reverse.
    RampSource microphone;
    MemorySink headphones{1 << 16};
    SimulatedUac1Device sim{SimDeviceConfig{}, microphone, headphones};
    UsbRequest request{1920};
    Completed completed;
};
} // namespace

TEST_F (SimDevice, DescribesAUac1HeadsetWithTwoStreamingInterfaces)
{
    const auto device = usb::parseDeviceDescriptor (getDescriptor (sim, usb::descriptorDevice, 0, 18));
    ASSERT_TRUE (device);
    EXPECT_EQ (device->vendorId, 0x3206);
    EXPECT_EQ (device->productId, 0x6002);
    EXPECT_EQ (usb::decodeStringDescriptor (getDescriptor (sim, usb::descriptorString, device->productString, 254)),
               "ZEL USB Audio");

    // Reads the configuration in two steps, as a host does: the nine-byte header tells the total
    // length, and the second request fetches that many bytes.
    const auto header = getDescriptor (sim, usb::descriptorConfiguration, 0, 9);
    const auto total = usb::configurationTotalLength (header);
    ASSERT_TRUE (total);
    const auto config = usb::parseConfiguration (getDescriptor (sim, usb::descriptorConfiguration, 0, *total));
    ASSERT_TRUE (config);
    EXPECT_FALSE (config->truncated);
    EXPECT_EQ (config->numInterfaces, 3);

    // Interface 1 plays through OUT endpoint 1 and interface 2 captures through IN endpoint 1; the
    // top bit of the address marks the IN direction.
    for (auto [number, endpoint] : {std::pair{1, 0x01}, std::pair{2, 0x81}})
    {
        const auto* alt1 = config->find (uint8_t (number), 1);
        ASSERT_NE (alt1, nullptr);
        EXPECT_EQ (alt1->interfaceClass, 1);
        EXPECT_EQ (alt1->interfaceSubClass, 2);
        ASSERT_EQ (alt1->endpointCount, 1u);
        EXPECT_EQ (alt1->endpoints[0].address, endpoint);
        EXPECT_TRUE (alt1->endpoints[0].isIsochronous());
        EXPECT_EQ (alt1->endpoints[0].maxPacketSize, 192);
        ASSERT_NE (config->find (uint8_t (number), 0), nullptr);
        EXPECT_EQ (config->find (uint8_t (number), 0)->endpointCount, 0u);
    }
}

TEST (SimDeviceVariants, IdsAreConfigurableAndAControlOnlyDeviceHasNoStreamingInterfaces)
{
    RampSource mic;
    NullSink phones;
    SimDeviceConfig config;
    config.vendorId = 0x1234;
    config.productId = 0x0042;
    // Leaves just interface 0, so selecting interface 1 and setting a rate on endpoint 0x81 both
    // have to fail below.
    config.interfaceCount = 1;
    SimulatedUac1Device sim (config, mic, phones);

    const auto device = usb::parseDeviceDescriptor (getDescriptor (sim, usb::descriptorDevice, 0, 18));
    ASSERT_TRUE (device);
    EXPECT_EQ (device->vendorId, 0x1234);
    EXPECT_EQ (device->productId, 0x0042);

    const auto config0 = usb::parseConfiguration (sim.configurationDescriptor());
    ASSERT_TRUE (config0);
    EXPECT_EQ (config0->numInterfaces, 1);
    EXPECT_EQ (config0->interfaces.size(), 1u);

    ASSERT_EQ (sim.setConfiguration (1), ctl::StatusSuccess);
    EXPECT_EQ (sim.selectInterface (0, 0), ctl::StatusSuccess);
    EXPECT_NE (sim.selectInterface (1, 1), ctl::StatusSuccess);
    EXPECT_NE (setRate (sim, 0x81, 48000), ctl::StatusSuccess);
}

TEST_F (SimDevice, SamplingFrequencyIsSetPerEndpointAndOnlyToASupportedRate)
{
    struct Case
    {
        uint8_t endpoint;
        int32_t rate;
        bool accepted;
    };
    // Rows run in order on one device. The 22050 row checks that a refusal leaves the earlier
    // 96000 in place, 0x02 is an endpoint the device lacks, and the last row sets the 44100 read
    // back after the loop.
    const Case cases[]{
        {0x01, 44100, true}, {0x81, 96000, true}, {0x81, 22050, false}, {0x02, 48000, false}, {0x81, 44100, true}};

    for (const auto& c : cases)
    {
        const int32_t before = sim.endpointRate (c.endpoint);
        EXPECT_EQ (ctl::isSuccess (setRate (sim, c.endpoint, c.rate)), c.accepted) << c.rate;
        EXPECT_EQ (sim.endpointRate (c.endpoint), c.accepted ? c.rate : before);
    }

    uint8_t data[3]{};
    uint32_t n = 0;
    ASSERT_EQ (sim.controlTransfer ({usb::directionIn | usb::typeClass | usb::recipientEndpoint, usb::audioGetCur,
                                     usb::samplingFrequencyControl, 0x81},
                                    data, std::chrono::milliseconds (1000), n),
               ctl::StatusSuccess);
    EXPECT_EQ (n, 3u);
    EXPECT_EQ (data[0] | (data[1] << 8) | (data[2] << 16), 44100);
}

TEST_F (SimDevice, VendorRequestsAnswerAsTheFirmwareDoes)
{
    const auto setup = [] (uint8_t request, uint16_t value)
    { return *usb::setupForUrbFunction (usb::urbVendorDevice, request, value, 0, true); };
    std::array<uint8_t, 64> data{};
    uint32_t n = 0;

    ASSERT_EQ (sim.controlTransfer (setup (0x41, 1), data, std::chrono::milliseconds (1000), n), ctl::StatusSuccess);
    EXPECT_TRUE (sim.processingEnabled());

    ASSERT_EQ (sim.controlTransfer (setup (0x42, 0), data, std::chrono::milliseconds (1000), n), ctl::StatusSuccess);
    EXPECT_EQ (data[0], 0) << "no event pending";

    sim.raiseDeviceEvent();
    ASSERT_EQ (sim.controlTransfer (setup (0x42, 0), data, std::chrono::milliseconds (1000), n), ctl::StatusSuccess);
    EXPECT_NE (data[0], 0);
    ASSERT_EQ (sim.controlTransfer (setup (0x42, 0), data, std::chrono::milliseconds (1000), n), ctl::StatusSuccess);
    EXPECT_EQ (data[0], 0) << "an event is reported once";

    EXPECT_NE (sim.controlTransfer (setup (0x77, 0), data, std::chrono::milliseconds (1000), n), ctl::StatusSuccess);

    // From here a transfer fails with the given status before it reaches the device, so the fourth
    // 0x42 request does not raise that count beyond the three polls answered above.
    sim.failControlTransfers (ctl::StatusIoTimeout);
    EXPECT_EQ (sim.controlTransfer (setup (0x42, 0), data, std::chrono::milliseconds (1000), n), ctl::StatusIoTimeout);

    // Counted by bRequest when they reach the device, the stalled one too; the failed one never did.
    EXPECT_EQ (sim.vendorRequestCount (0x41), 1u);
    EXPECT_EQ (sim.vendorRequestCount (0x42), 3u);
    EXPECT_EQ (sim.vendorRequestCount (0x77), 1u);
    EXPECT_EQ (sim.vendorRequestCount (0x43), 0u);
}

TEST_F (SimDevice, InPacketsCarryTheFramesOfTheDeviceClockWithinTheirLimit)
{
    struct Case
    {
        int32_t rate;
        std::chrono::microseconds interval;
        std::vector<uint32_t> packetBytes; // ten packets
    };
    // A stereo frame takes four bytes. At 48 kHz a millisecond holds 48 frames, or 192 bytes. At
    // 44.1 kHz nine packets of 44 frames and one of 45 make the 441 frames of ten milliseconds. At
    // 96 kHz a millisecond would need 384 bytes, so the interval halves to stay within 192.
    const Case cases[]{
        {48000, std::chrono::microseconds (1000), std::vector<uint32_t> (10, 192)},
        {44100, std::chrono::microseconds (1000), {176, 176, 176, 176, 176, 176, 176, 176, 176, 180}},
        {96000, std::chrono::microseconds (500), std::vector<uint32_t> (10, 192)},
    };

    streamBoth();
    for (const auto& c : cases)
    {
        ASSERT_EQ (setRate (sim, 0x81, c.rate), ctl::StatusSuccess);
        EXPECT_EQ (sim.serviceInterval(), c.interval);

        // The device keeps running across cases, so the record is cleared and the request's
        // lengths, overwritten by the previous completion, are set up again.
        completed = {};
        setUpIn (request, 10);
        request.setCompletion (recordCompletion, &completed);
        sim.submitIsochronous (request);

        sim.advance (c.interval * 9);
        EXPECT_EQ (completed.count, 0) << "a transfer completes only when all its packets are done";
        sim.advance (c.interval);
        ASSERT_EQ (completed.count, 1) << c.rate;
        EXPECT_EQ (completed.status, ctl::StatusSuccess);

        std::vector<uint32_t> lengths;
        uint32_t total = 0;
        for (const auto& p : request.packets())
        {
            lengths.push_back (p.actualLength);
            total += p.actualLength;
        }
        EXPECT_EQ (lengths, c.packetBytes) << c.rate;
        EXPECT_EQ (request.transferLength, total);
    }
}

TEST_F (SimDevice, InFramesArriveInOrderAndAreLostWhileNoTransferIsQueued)
{
    streamBoth();
    setUpIn (request, 2);
    request.setCompletion (recordCompletion, &completed);
    sim.submitIsochronous (request);
    sim.advance (std::chrono::milliseconds (2));
    ASSERT_EQ (completed.count, 1);

    int16_t first = 0, last = 0;
    std::memcpy (&first, request.buffer().data(), 2);
    // The second packet starts at byte 192 and its last sample sits 190 bytes in. With 96 samples
    // a packet, that sample is number 192.
    std::memcpy (&last, request.buffer().data() + 192 + 190, 2);
    EXPECT_EQ (first, 1);
    EXPECT_EQ (last, 192) << "two packets of 96 samples, counted on from the first";

    sim.advance (std::chrono::milliseconds (3));
    EXPECT_EQ (sim.counters().inIntervalsMissed, 3u);
    sim.submitIsochronous (request);
    sim.advance (std::chrono::milliseconds (2));
    std::memcpy (&first, request.buffer().data(), 2);
    // Two delivered and three missed intervals drew 5 * 96 = 480 samples from the source, so the
    // next one is 481.
    EXPECT_EQ (first, 1 + 5 * 96) << "the microphone ran on while nobody listened";
}

TEST_F (SimDevice, OutPacketsArePlayedToTheHeadphonesAndRecorded)
{
    streamBoth();
    UsbRequest out (1920);
    out.setUpIsochronous (SimulatedUac1Device::playbackEndpoint, 3);
    const uint32_t lengths[]{176, 180, 176};
    // OUT packets are packed end to end, at offsets 0, 176 and 356, unlike the fixed 192-byte
    // slots used for IN. They total 532 bytes, or 266 samples.
    uint32_t offset = 0;
    for (int k = 0; k < 3; ++k)
    {
        out.packets()[size_t (k)] = {offset, lengths[k], 0, 0};
        offset += lengths[k];
    }
    for (uint32_t i = 0; i < offset / 2; ++i)
    {
        const auto v = int16_t (i);
        std::memcpy (out.buffer().data() + 2 * i, &v, 2);
    }
    out.transferLength = offset;
    out.setCompletion (recordCompletion, &completed);
    sim.submitIsochronous (out);

    // Three packets cover three milliseconds; the fourth interval finds nothing queued and counts
    // as the one underrun. It adds nothing to the sink, which the size check below confirms.
    sim.advance (std::chrono::milliseconds (4));
    EXPECT_EQ (completed.count, 1);
    EXPECT_EQ (sim.recentOutPacketLengths(), (std::vector<uint32_t>{176, 180, 176}));
    EXPECT_EQ (sim.counters().outUnderruns, 1u);

    const auto played = headphones.samples();
    ASSERT_EQ (played.size(), offset / 2);
    for (size_t i = 0; i < played.size(); ++i)
        ASSERT_EQ (played[i], int16_t (i));
}

TEST_F (SimDevice, InjectedFaultsCompleteTransfersWithErrors)
{
    streamBoth();
    request.setCompletion (recordCompletion, &completed);

    setUpIn (request, 4);
    // The injected failure ends the whole four-packet transfer in the first interval and reports
    // zero bytes. It is armed for one transfer, so it is spent before the next submission.
    sim.failNextInTransfers (1, ctl::StatusUnsuccessful);
    sim.submitIsochronous (request);
    sim.advance (std::chrono::milliseconds (1));
    EXPECT_EQ (completed.count, 1);
    EXPECT_EQ (completed.status, ctl::StatusUnsuccessful);
    EXPECT_EQ (request.transferLength, 0u);

    // A stall makes the submit call itself run the completion, with no clock movement. resetPipe
    // lifts it, which shows in the next submission staying queued until it is cancelled.
    sim.setEndpointStalled (0x81, true);
    sim.submitIsochronous (request);
    EXPECT_EQ (completed.count, 2) << "a stalled endpoint refuses at once";
    EXPECT_EQ (completed.status, ctl::StatusUnsuccessful);
    ASSERT_EQ (sim.resetPipe (0x81), ctl::StatusSuccess);

    sim.submitIsochronous (request);
    sim.cancel (request);
    EXPECT_EQ (completed.count, 3);
    EXPECT_EQ (completed.status, ctl::StatusCancelled);
    sim.cancel (request);
    EXPECT_EQ (completed.count, 3) << "cancelling a request that is not queued does nothing";

    // Removal completes the queued request, and a later submission completes inside the submit
    // call with the same status. Control transfers fail as well, hence the empty descriptor.
    sim.submitIsochronous (request);
    sim.surpriseRemove();
    EXPECT_EQ (completed.count, 4);
    EXPECT_EQ (completed.status, ctl::StatusDeviceNotConnected);
    sim.submitIsochronous (request);
    EXPECT_EQ (completed.count, 5);
    EXPECT_EQ (completed.status, ctl::StatusDeviceNotConnected);
    EXPECT_EQ (getDescriptor (sim, usb::descriptorDevice, 0, 18).size(), 0u);
}

TEST_F (SimDevice, TransfersNeedTheStreamingAlternateSetting)
{
    request.setCompletion (recordCompletion, &completed);
    setUpIn (request, 1);
    sim.submitIsochronous (request);
    EXPECT_EQ (completed.status, ctl::StatusUnsuccessful);

    streamBoth();
    sim.submitIsochronous (request);
    EXPECT_EQ (sim.queuedTransfers (0x81), 1);
    // Going back to setting 0 takes the endpoint away, so the queued request is completed as
    // cancelled rather than left waiting.
    ASSERT_EQ (sim.selectInterface (2, 0), ctl::StatusSuccess);
    EXPECT_EQ (completed.count, 2);
    EXPECT_EQ (completed.status, ctl::StatusCancelled);
    EXPECT_EQ (sim.queuedTransfers (0x81), 0);
}

} // namespace tz
