// Settings requests against a started device: the rules for rate, buffers, volumes and
// switches, what is persisted when, device information and the vendor request.
#include "DriverRig.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace tz::test
{
namespace
{
namespace se = ctl::settings;

TEST (Settings, RateChangeReachesTheDeviceExchangesTheAudioFilterAndClosesTheStream)
{
    DriverRig rig;
    ASSERT_EQ (rig.info().sampleRate, 48000);
    ASSERT_TRUE (rig.factories.names.contains (audioInterface (48000)));
    std::shared_ptr<std::atomic<int>> sets;
    // The counter is shared with the request built inside `open`, so it can still be read here
    // after that request is gone.
    rig.open (&sets);

    // The current rate and rates the device does not run at change nothing.
    for (int32_t rate : {48000, 22050, 0, -44100})
    {
        // An ignored rate also returns success, so callers learn the outcome only from the device
        // information.
        EXPECT_EQ (rig.settingsSet (ctl::SetSampleRate, rate), ctl::StatusSuccess);
        EXPECT_EQ (rig.info().sampleRate, 48000);
    }
    // The key is absent rather than 48000: a request that changes nothing must not write to the
    // store or close the stream.
    EXPECT_FALSE (rig.store.readDword ("rate").has_value());
    EXPECT_EQ (rig.info().streamState, 1);

    EXPECT_EQ (rig.settingsSet (ctl::SetSampleRate, 44100), ctl::StatusSuccess);
    EXPECT_EQ (rig.info().sampleRate, 44100);
    EXPECT_EQ (rig.store.readDword ("rate"), 44100);
    EXPECT_EQ (rig.sim.endpointRate (SimulatedUac1Device::captureEndpoint), 44100);
    EXPECT_EQ (rig.sim.endpointRate (SimulatedUac1Device::playbackEndpoint), 44100);
    // Comparing the whole set proves both halves of the exchange: the 48000 interface is gone, the
    // 44100 one is there, and "xmosctl" is left alone.
    EXPECT_EQ (rig.factories.names, (std::set<std::string>{"xmosctl", audioInterface (44100)}));
    EXPECT_EQ (rig.info().streamState, 0);
    // Closing the stream sets the caller's event, and the count of one covers the whole time since
    // the open, ignored rates included.
    EXPECT_EQ (sets->load(), 1);
    EXPECT_GT (rig.sim.queuedTransfers (SimulatedUac1Device::captureEndpoint), 0) << "the streams run again";
}

TEST (Settings, RateTheDeviceRefusesIsNeitherCommittedNorPersisted)
{
    DriverRig rig;
    const auto token = rig.open();
    // From here on the simulated device answers control transfers with this status, until it is
    // set back to success below.
    rig.sim.failControlTransfers (ctl::StatusUnsuccessful);

    // Even a rate refused by the device returns success to the caller; the refusal shows only in
    // the unchanged state checked next.
    EXPECT_EQ (rig.settingsSet (ctl::SetSampleRate, 96000), ctl::StatusSuccess);
    rig.sim.failControlTransfers (ctl::StatusSuccess);

    EXPECT_EQ (rig.info().sampleRate, 48000);
    EXPECT_FALSE (rig.store.readDword ("rate").has_value());
    EXPECT_TRUE (rig.factories.names.contains (audioInterface (48000)));
    // The old token is accepted only while its stream is still open, so this start shows that the
    // failed change did not close it.
    EXPECT_EQ (rig.command (ctl::StreamStart, token), ctl::StatusSuccess) << "the stream stays open";
    EXPECT_GT (rig.sim.queuedTransfers (SimulatedUac1Device::captureEndpoint), 0);
}

TEST (Settings, AsioBufferIsPersistedAndANewSizeClosesTheStream)
{
    DriverRig rig;
    rig.open();

    // 100 is not an accepted size and 128 is the one in force. Both return success, write nothing
    // to the store and leave the stream open; only a size that is accepted and new, such as 256
    // below, does more.
    EXPECT_EQ (rig.settingsSet (ctl::SetAsioBuffer, 100), ctl::StatusSuccess);
    EXPECT_EQ (rig.settingsSet (ctl::SetAsioBuffer, 128), ctl::StatusSuccess);
    EXPECT_EQ (rig.info().asioBuffer, 128);
    EXPECT_EQ (rig.info().streamState, 1);
    EXPECT_FALSE (rig.store.readDword ("asiobuf").has_value());

    EXPECT_EQ (rig.settingsSet (ctl::SetAsioBuffer, 256), ctl::StatusSuccess);
    EXPECT_EQ (rig.info().asioBuffer, 256);
    EXPECT_EQ (rig.store.readDword ("asiobuf"), 256);
    EXPECT_EQ (rig.info().streamState, 0);

    // The stream was closed by the change, so it can be opened again, and the open reply is where
    // a program learns the new size.
    TestRequest open (ctl::IoctlAsioStream, packet ({ctl::StreamOpen}, 256), 256);
    ASSERT_EQ (rig.dispatch (open), ctl::StatusSuccess);
    EXPECT_EQ (open.field (ctl::stream::openReplyBufferSize), 256);
}

TEST (Settings, UsbBufferChangesTheLatencyLimitAtOnce)
{
    DriverRig rig;
    const auto token = rig.open();
    // 0 and 9 are out of range and 5 is already in force, so the value stays 5 and nothing is
    // stored.
    for (int32_t n : {0, 9, 5})
        rig.settingsSet (ctl::SetUsbBuffer, n);
    EXPECT_EQ (rig.info().usbBuffer, 5);
    EXPECT_FALSE (rig.store.readDword ("usbbuf").has_value());

    // 6000 bytes queued fit the limit of 5 packets (6336 bytes at 48000 Hz), not that of 3.
    auto& ring = rig.context().asioStream.toDevice;
    // Command, token and byte count take 12 bytes, and the 6000 data bytes follow them.
    TestRequest fill (ctl::IoctlAsioStream, packet ({ctl::StreamWrite, token, 6000}, 12 + 6000), 16);
    ASSERT_EQ (rig.dispatch (fill), ctl::StatusSuccess);
    ASSERT_EQ (ring.fill(), 6000u);

    EXPECT_EQ (rig.settingsSet (ctl::SetUsbBuffer, 3), ctl::StatusSuccess);
    EXPECT_EQ (rig.info().usbBuffer, 3);
    EXPECT_EQ (rig.store.readDword ("usbbuf"), 3);

    // 12 more bytes would make 6012, still under the old limit of 6336, so the write is dropped
    // only if the limit for 3 packets already holds. No device time runs in this test, so nothing
    // else can change the fill.
    TestRequest more (ctl::IoctlAsioStream, packet ({ctl::StreamWrite, token, 12}, 24), 16);
    EXPECT_EQ (rig.dispatch (more), ctl::StatusSuccess) << "a dropped write still succeeds";
    EXPECT_EQ (ring.fill(), 6000u);
}

TEST (Settings, VolumesUpTo150AreStoredAndOnlyChangesOfRateAndBuffersArePersistedAtOnce)
{
    DriverRig rig;
    struct Case
    {
        int32_t which, level;
        // A pointer to member lets one loop check a different mixer field for each row.
        int32_t ctl::MixerState::*field;
        int32_t expected;
    };
    // Levels 0 and 150 are the accepted ends of the range. 151 and -1 are ignored, not clamped, so
    // those two volumes keep their initial 100.
    const Case cases[]{
        {ctl::VolumePlay12, 150, &ctl::MixerState::play12vol, 150},
        {ctl::VolumePlay34, 7, &ctl::MixerState::play34vol, 7},
        {ctl::VolumePlayMain, 151, &ctl::MixerState::playmainvol, 100},
        {ctl::VolumeRecMain, -1, &ctl::MixerState::recmainvol, 100},
        {ctl::VolumeRec12, 0, &ctl::MixerState::rec12vol, 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (rig.settingsSet (ctl::SetVolume, c.which, c.level), ctl::StatusSuccess);
        EXPECT_EQ (rig.mixer().*c.field, c.expected) << "which " << c.which << " level " << c.level;
    }
    rig.settingsSet (ctl::SetVolume, 6, 50);
    // This volume was set to 150 above, yet the store holds no value for it: the new level exists
    // only in the driver's live state at this point.
    EXPECT_FALSE (rig.store.readDword ("play12vol").has_value());
}

TEST (Settings, SwitchesStoreTheWholeValueAndMixerStateReportsIt)
{
    DriverRig rig;
    const std::pair<int32_t, int32_t ctl::MixerState::*> switches[]{
        {ctl::SetSwitchMonitor, &ctl::MixerState::switchMonitor},
        {ctl::SetSwitchDodge, &ctl::MixerState::switchDodge},
        {ctl::SetSwitchProcessMusic, &ctl::MixerState::switchProcessMusic},
        {ctl::SetSwitchCloseMic, &ctl::MixerState::switchCloseMic},
        {ctl::SetSwitchCloseMusic, &ctl::MixerState::switchCloseMusic},
        {ctl::SetSwitchCloseLive, &ctl::MixerState::switchCloseLive},
        {ctl::SetSwitchCloseInrec, &ctl::MixerState::switchCloseInrec},
        {ctl::SetSwitchMic6DB, &ctl::MixerState::switchMic6DB},
        {ctl::SetSwitchLrReverse, &ctl::MixerState::switchLrReverse},
    };
    // The nine switches get the values 2 to 10. Starting above 1 catches a switch cut down to on
    // or off, and a different value for each catches one that is stored in another's field.
    int32_t value = 2;
    for (const auto& [subCode, field] : switches)
    {
        EXPECT_EQ (rig.settingsSet (subCode, value), ctl::StatusSuccess);
        EXPECT_EQ (rig.mixer().*field, value) << "sub-code " << subCode;
        ++value;
    }
}

TEST (Settings, DeviceInformationReportsStreamStateAndTheStoppedFlag)
{
    DriverRig rig;
    auto info = rig.info();
    EXPECT_EQ (info.vendorId, 0x3206);
    EXPECT_EQ (info.productId, 0x6002);
    EXPECT_EQ (info.reserved, 0);
    EXPECT_EQ (info.usbBuffer, 5);
    EXPECT_EQ (info.stopped, 0);
    EXPECT_EQ (info.streamState, 0);
    EXPECT_EQ (info.variant, 0);

    // The stream state goes 0 closed, 1 open, 2 started. A stop goes back to 1, so the stream
    // stays open, while a reset goes to 0.
    const auto token = rig.open();
    EXPECT_EQ (rig.info().streamState, 1);
    rig.command (ctl::StreamStart, token);
    EXPECT_EQ (rig.info().streamState, 2);
    rig.command (ctl::StreamStop, token);
    EXPECT_EQ (rig.info().streamState, 1);
    rig.settingsSet (ctl::SetResetAsioStream, 0);
    EXPECT_EQ (rig.info().streamState, 0);

    rig.settingsSet (ctl::SetStopStreaming, 0);
    // The flag counts as set for any nonzero value, so no particular number is required. The
    // capture queue must be empty as well, which shows that streaming really ended.
    EXPECT_NE (rig.info().stopped, 0);
    EXPECT_EQ (rig.sim.queuedTransfers (SimulatedUac1Device::captureEndpoint), 0);
}

TEST (Settings, VendorRequestRepliesWithTheFirstReceivedBytes)
{
    DriverRig rig;
    // Returns the first dword of the reply. The status is success even for a request that is not
    // passed on, so only this value tells the cases apart.
    auto vendor = [&] (int32_t urbFunction, int32_t request)
    {
        const auto p = ctl::makeVendorRequest (urbFunction, request, 0, 0);
        TestRequest r (ctl::IoctlDeviceSettings, {p.begin(), p.end()}, 128);
        EXPECT_EQ (rig.dispatch (r), ctl::StatusSuccess);
        return r.field (0);
    };

    EXPECT_EQ (vendor (se::urbFunctionVendorDevice, se::vendorRequestDeviceEvent), 0);
    rig.sim.raiseDeviceEvent();
    EXPECT_EQ (vendor (se::urbFunctionVendorDevice, se::vendorRequestDeviceEvent), 1);

    // A standard request (URB function 0x08) is not the program's to send.
    rig.sim.raiseDeviceEvent();
    // The event has been raised, yet the reply stays 0, so the device's answer was not passed on.
    // The permitted request after it still reads 1.
    EXPECT_EQ (vendor (0x08, se::vendorRequestDeviceEvent), 0);
    EXPECT_EQ (vendor (se::urbFunctionVendorDevice, se::vendorRequestDeviceEvent), 1);
}

TEST (Settings, IdentityIsElevenFixedValues)
{
    DriverRig rig;
    auto r = rig.settingsGet (ctl::GetDriverIdentity);

    // As a peer reads them: eleven little-endian dwords from +0, zeros after them.
    const std::vector<int32_t> expected{1, 0, 0, 1, 44100, 48000, 96000, 12, 10584, 46080, 1296};
    // The bytes are put together here without `ctl::readI32`, so the byte order is checked
    // independently of the protocol helpers. 44100 is 0xAC44 and must arrive as 44 AC 00 00.
    std::vector<int32_t> read;
    for (size_t at = 0; at < 44; at += 4)
        read.push_back (int32_t (uint32_t (r.out[at]) | uint32_t (r.out[at + 1]) << 8 | uint32_t (r.out[at + 2]) << 16 |
                                 uint32_t (r.out[at + 3]) << 24));
    EXPECT_EQ (read, expected);
    EXPECT_TRUE (std::all_of (r.out.begin() + 44, r.out.end(), [] (uint8_t b) { return b == 0; }));
}

TEST (Settings, UnknownKindsAndSubCodesSucceedWithoutEffect)
{
    DriverRig rig;
    // The sub-code and value are valid and would switch the monitor on, so the unknown kind 25
    // alone must stop the request.
    TestRequest unknownKind (ctl::IoctlDeviceSettings, packet ({25, ctl::SetSwitchMonitor, 1}, 128), 128);
    EXPECT_EQ (rig.dispatch (unknownKind), ctl::StatusSuccess);
    // The character is converted to the integer 90 and sent under the valid set kind, so here the
    // sub-code is what is unknown.
    EXPECT_EQ (rig.settingsSet ('Z', 1), ctl::StatusSuccess);
    EXPECT_EQ (rig.mixer().switchMonitor, 0);
}

} // namespace
} // namespace tz::test
