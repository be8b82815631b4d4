// Passthrough commands (endpoint pipes, control transfers, the routing matrix) and the length
// rule every private command follows: a request too short for its fields fails unheard.
#include "DriverRig.h"

#include "driver/core/mixing/RoutingMatrix.h"

#include <gtest/gtest.h>

namespace tz::test
{
namespace
{
namespace pt = ctl::passthrough;

// Lays the seven fields out as consecutive dwords: command at 0, URB function at 4, request at 8,
// value at 12, a fixed zero at 16, length at 20 and direction at 24. `requestLength` changes only
// the caller's input size; the reply buffer keeps its full size, so a shortened request tests the
// input check alone.
TestRequest controlTransfer (int32_t urbFunction, int32_t request, int32_t value, int32_t length, int32_t direction,
                             size_t requestLength = pt::controlTransferLength)
{
    return TestRequest (
        ctl::IoctlUsbPassthrough,
        packet ({ctl::ControlTransfer, urbFunction, request, value, 0, length, direction}, requestLength),
        pt::controlTransferLength);
}

TEST (Passthrough, EndpointPipesAreAbsentAndUnknownCommandsFail)
{
    DriverRig rig;
    auto run = [&] (int32_t command, size_t out = 256)
    {
        TestRequest r (ctl::IoctlUsbPassthrough, packet ({command}, 256), out);
        return std::pair (rig.dispatch (r), r.field (0));
    };
    // Both buffers are 256 bytes, so this status is the answer to a well-formed request. With a
    // reply of 63 bytes the same read command fails as too small instead, as the length table
    // below shows.
    EXPECT_EQ (run (ctl::EndpointRead).first, ctl::StatusInsufficientResources);
    EXPECT_EQ (run (ctl::EndpointWrite).first, ctl::StatusInsufficientResources);
    EXPECT_EQ (run (23).first, ctl::StatusSuccess);
    EXPECT_EQ (run (24).first, ctl::StatusSuccess);
    EXPECT_EQ (run (ctl::EndpointsPresent), std::pair (int32_t (ctl::StatusSuccess), 0));
    // Unlike unknown settings sub-codes, which succeed in silence, an unknown passthrough command
    // reports failure. Commands 23 and 24 above are accepted, so the numbers cannot be treated as
    // one refused range.
    EXPECT_EQ (run (20).first, ctl::StatusUnsuccessful);
    EXPECT_EQ (run (29).first, ctl::StatusUnsuccessful);
}

TEST (Passthrough, ControlTransferTakesOnlyVendorAndClassRequestsWithAtMost64Bytes)
{
    DriverRig rig;
    // Switching processing on first gives the later checks a state to watch: the two bad-length
    // requests carry value 0, and processing must still be on after them.
    auto processingOn = controlTransfer (0x17, 0x41, 1, 0, 0);
    EXPECT_EQ (rig.dispatch (processingOn), ctl::StatusSuccess);
    EXPECT_TRUE (rig.sim.processingEnabled());

    // 64 is the largest length accepted; the next request asks for 65 and is refused.
    auto deviceToHost = controlTransfer (0x17, 0x42, 0, 64, 1);
    EXPECT_EQ (rig.dispatch (deviceToHost), ctl::StatusSuccess);

    auto tooLong = controlTransfer (0x17, 0x41, 0, 65, 0);
    EXPECT_EQ (rig.dispatch (tooLong), ctl::StatusInvalidParameter);
    // Lengths are signed on the wire. Taken as unsigned, -1 would be a huge count, so it must be
    // refused like 65, also in the device-to-host direction, where no data follows the fields.
    auto negative = controlTransfer (0x17, 0x41, 0, -1, 1);
    EXPECT_EQ (rig.dispatch (negative), ctl::StatusInvalidParameter);
    EXPECT_TRUE (rig.sim.processingEnabled()) << "refused requests never reach the device";

    // A standard SET_CONFIGURATION (URB function 0x0D is none of ours) is refused.
    auto standard = controlTransfer (0x0D, 0x09, 0, 0, 0);
    EXPECT_EQ (rig.dispatch (standard), ctl::StatusInvalidParameter);

    // Host-to-device data must be inside the request.
    auto beyond = controlTransfer (0x17, 0x41, 1, 64, 0, 32 + 63);
    // The data starts at offset 32, so 64 bytes end at 96 and this 95-byte request is one byte
    // short. The length itself is allowed, hence a different status from the 65-byte case.
    EXPECT_EQ (rig.dispatch (beyond), ctl::StatusBufferTooSmall);

    // The device's own status comes back.
    auto stalled = controlTransfer (0x17, 0x77, 0, 0, 0);
    // Function 0x17 and length 0 pass the driver's own checks, so this failure can be told apart
    // from a refusal, which would be StatusInvalidParameter.
    EXPECT_EQ (rig.dispatch (stalled), ctl::StatusUnsuccessful);
}

TEST (Passthrough, WrittenRoutingMatrixLastsUntilTheNextPeriod)
{
    DriverRig rig;
    std::vector<uint8_t> set (4 + pt::routingBytes, 0);
    ctl::writeI32 (set, 0, ctl::RoutingSet);
    // Entry i sits at 4 + 4i, behind the command code. The repeating values 0, 1, 2 make a matrix
    // shifted by one entry compare unequal.
    for (int i = 0; i < pt::routingEntries; ++i)
        ctl::writeI32 (set, 4 + size_t (i) * 4, i % 3);

    // The reply holds the matrix from offset 0 with no command code in front, which is why the
    // comparison below skips the first four bytes of the request.
    auto getMatrix = [&]
    {
        TestRequest r (ctl::IoctlUsbPassthrough, packet ({ctl::RoutingGet}, 16), pt::routingBytes);
        EXPECT_EQ (rig.dispatch (r), ctl::StatusSuccess);
        return std::vector<uint8_t> (r.out.begin(), r.out.end());
    };

    // No device time passes between this write and the read after it, so no period can rebuild the
    // matrix in between.
    TestRequest r (ctl::IoctlUsbPassthrough, set, 16);
    ASSERT_EQ (rig.dispatch (r), ctl::StatusSuccess);
    EXPECT_EQ (getMatrix(), std::vector<uint8_t> (set.begin() + 4, set.end()));

    rig.run (10);
    const auto rebuilt = getMatrix();
    // The rig has changed no switch or volume, so the matrix rebuilt during the 10 ms must equal
    // the one for default inputs.
    const auto expected = buildRouting ({});
    for (int i = 0; i < pt::routingEntries; ++i)
        ASSERT_EQ (ctl::readI32 (rebuilt, size_t (i) * 4), expected[size_t (i)]) << "entry " << i;
}

TEST (RequestLengths, ARequestTooShortForItsFieldsFailsWithoutEffect)
{
    DriverRig rig;
    // A real token keeps the stream rows from failing for a wrong token, and the open stream gives
    // the final checks a state that a stray start or close would change.
    const auto token = rig.open();
    const auto stream = ctl::IoctlAsioStream, settings = ctl::IoctlDeviceSettings, pass = ctl::IoctlUsbPassthrough;

    struct Case
    {
        const char* what;
        uint32_t code;
        std::vector<uint8_t> input;
        size_t output;
    };
    // In each row one buffer ends a single byte before a dword boundary while the other is long
    // enough. A control transfer has seven fields, 28 bytes, so 27 fails; setting the matrix takes
    // 4 + 1296 = 1300 bytes, so 1299 fails.
    const Case cases[]{
        {"stream code", stream, packet ({}, 3), 16},
        {"open reply", stream, packet ({ctl::StreamOpen}, 256), 19},
        {"open event field", stream, packet ({ctl::StreamOpen}, 15), 256},
        {"start token", stream, packet ({ctl::StreamStart, token}, 7), 16},
        {"read reply", stream, packet ({ctl::StreamRead, token}, 16), 3},
        {"write count", stream, packet ({ctl::StreamWrite, token}, 11), 16},
        {"settings sub-code", settings, packet ({ctl::SettingsSet}, 7), 128},
        {"switch value", settings, packet ({ctl::SettingsSet, ctl::SetSwitchMonitor}, 11), 128},
        {"rate value", settings, packet ({ctl::SettingsSet, ctl::SetSampleRate}, 11), 128},
        {"volume level", settings, packet ({ctl::SettingsSet, ctl::SetVolume, 1}, 15), 128},
        {"vendor index", settings, packet ({ctl::SettingsSet, ctl::SetVendorRequest, 0x17, 0x41, 1}, 23), 128},
        {"vendor reply", settings, packet ({ctl::SettingsSet, ctl::SetVendorRequest, 0x17, 0x41, 1, 0}, 128), 3},
        {"device info", settings, packet ({ctl::SettingsGet, ctl::GetDeviceInfo}, 128), 35},
        {"mixer state", settings, packet ({ctl::SettingsGet, ctl::GetMixerState}, 128), 55},
        {"identity", settings, packet ({ctl::SettingsGet, ctl::GetDriverIdentity}, 128), 43},
        {"passthrough code", pass, packet ({}, 3), 256},
        {"endpoint read reply", pass, packet ({ctl::EndpointRead}, 4), 63},
        {"endpoints present reply", pass, packet ({ctl::EndpointsPresent}, 4), 3},
        {"control transfer fields", pass, packet ({ctl::ControlTransfer, 0x17, 0x41, 1, 0, 0}, 27), 256},
        {"routing get reply", pass, packet ({ctl::RoutingGet}, 4), 1295},
        {"routing set data", pass, packet ({ctl::RoutingSet}, 1299), 16},
    };

    for (const auto& c : cases)
    {
        // The reply starts zero-filled, so a nonzero byte afterwards means that a handler wrote
        // before it had checked the lengths.
        TestRequest r (c.code, c.input, c.output);
        EXPECT_EQ (rig.dispatch (r), ctl::StatusBufferTooSmall) << c.what;
        EXPECT_TRUE (std::all_of (r.out.begin(), r.out.end(), [] (uint8_t b) { return b == 0; })) << c.what;
    }

    // State 1 means open but not started. The other values are those the rig starts with, so a
    // short request that was carried out in part would show here.
    EXPECT_EQ (rig.info().streamState, 1);
    EXPECT_EQ (rig.info().sampleRate, 48000);
    EXPECT_EQ (rig.mixer().switchMonitor, 0);
    EXPECT_EQ (rig.mixer().play12vol, 100);
    EXPECT_FALSE (rig.sim.processingEnabled());

    // At 16 bytes this request is not short, so the unknown code is what decides the status.
    TestRequest other (0x2F0003, packet ({1}, 16), 16);
    EXPECT_EQ (rig.dispatch (other), ctl::StatusInvalidDeviceRequest) << "not one of the private codes";
}

} // namespace
} // namespace tz::test
