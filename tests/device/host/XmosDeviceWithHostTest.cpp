// XmosDevice against the real tolvar-zel host with its simulated headset: settings round
// trips as the pages make them, the device event, and the loss and return of the device as
// the main window's watch sees them.
#include "device/DeviceDiscovery.h"
#include "device/XmosDevice.h"
#include "protocol/ControlPacket.h"
#include "tests/support/TolvarHost.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace zel;

namespace
{
using zeltest::TolvarHost;
using zeltest::waitUntil;

// Returns what settingsRequest gives, 1 for success, and drops the reply. `second` matters for
// settings with two values: for SetVolume, `value` picks the volume and `second` is its level.
int settingsSet (XmosDevice& device, ctl::SettingsSubCode subCode, int32_t value, int32_t second = 0)
{
    auto request = ctl::makeSettingsSet (subCode, value, second);
    ctl::SettingsPacket reply{};
    return device.settingsRequest (request.data(), int (request.size()), reply.data(), int (reply.size()));
}

/** One poll of the main window's watch: device information, then the device-event request.
    -2 when the device is gone; otherwise the stopped flag, or 100 + the event byte. */
int watchPoll (XmosDevice& device)
{
    auto get = ctl::makeSettingsGet (ctl::GetDeviceInfo);
    ctl::SettingsPacket info{};
    // Anything but 1 counts as a loss, so a device that is not open (-1) and a failed request (-2)
    // look the same to the caller.
    if (device.settingsRequest (get.data(), int (get.size()), info.data(), int (info.size())) != 1)
        return -2;
    // A stopped device ends the poll here, before the event request is sent.
    if (const auto stopped = ctl::decodeDeviceInfo (info).stopped; stopped > 0)
        return stopped;

    auto vendor =
        ctl::makeVendorRequest (ctl::settings::urbFunctionVendorDevice, ctl::settings::vendorRequestDeviceEvent, 0, 0);
    ctl::SettingsPacket event{};
    if (device.settingsRequest (vendor.data(), int (vendor.size()), event.data(), int (event.size())) != 1)
        return -2;
    // The offset of 100 keeps an event apart from a small stopped flag: event byte 1 gives 101,
    // while 0 means that nothing happened.
    return event[0] != 0 ? 100 + event[0] : 0;
}

// The decoder is chosen at compile time: DeviceInfo has its own, and any other type goes through
// decodeMixerState. A failed request is recorded as a test failure but does not end the test, so
// the caller then gets the decoding of whatever the reply holds.
template <typename Reply> Reply get (XmosDevice& device, ctl::SettingsSubCode subCode)
{
    auto request = ctl::makeSettingsGet (subCode);
    ctl::SettingsPacket reply{};
    EXPECT_EQ (device.settingsRequest (request.data(), int (request.size()), reply.data(), int (reply.size())), 1);
    if constexpr (std::is_same_v<Reply, ctl::DeviceInfo>)
        return ctl::decodeDeviceInfo (reply);
    else
        return ctl::decodeMixerState (reply);
}

// Gives each test a running host and an open device of its own. An ASSERT failing in SetUp keeps
// the test body from running.
class XmosDeviceWithHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (host.start()) << host.output();
        ASSERT_TRUE (device.open());
    }

    // The host is declared first because the device is built from its run folder; in reverse
    // order, the device is destroyed before the host.
    TolvarHost host;
    XmosDevice device{host.runFolder()};
};

TEST_F (XmosDeviceWithHost, SettingsMakeTheRoundTripThroughTheDriver)
{
    auto info = get<ctl::DeviceInfo> (device, ctl::GetDeviceInfo);
    EXPECT_EQ (info.vendorId, ctl::settings::productVendorId);
    EXPECT_EQ (info.productId, ctl::settings::productProductId);
    EXPECT_EQ (info.sampleRate, 48000);
    EXPECT_EQ (info.stopped, 0);

    EXPECT_EQ (settingsSet (device, ctl::SetSwitchProcessMusic, 1), 1);
    EXPECT_EQ (settingsSet (device, ctl::SetVolume, ctl::VolumePlayMain, 35), 1);
    // 151 is above the range: the request still succeeds, and the mixer state read below shows it
    // limited to 100.
    EXPECT_EQ (settingsSet (device, ctl::SetVolume, ctl::VolumeRecMain, 151), 1);
    EXPECT_EQ (settingsSet (device, ctl::SetAsioBuffer, 256), 1);
    EXPECT_EQ (settingsSet (device, ctl::SetUsbBuffer, 2), 1);
    EXPECT_EQ (settingsSet (device, ctl::SetSampleRate, 44100), 1);

    // The values are read back with a get request of their own, so they come from what the driver
    // stored, not from the replies to the sets.
    const auto mixer = get<ctl::MixerState> (device, ctl::GetMixerState);
    EXPECT_EQ (mixer.switchProcessMusic, 1);
    EXPECT_EQ (mixer.playmainvol, 35);
    EXPECT_EQ (mixer.recmainvol, 100);

    info = get<ctl::DeviceInfo> (device, ctl::GetDeviceInfo);
    EXPECT_EQ (info.asioBuffer, 256);
    EXPECT_EQ (info.usbBuffer, 2);
    EXPECT_EQ (info.sampleRate, 44100);

    // The audio filter of the new rate replaced the old one; the program still finds the device.
    const auto found = zel::findDeviceInterface (host.runFolder());
    ASSERT_TRUE (found.has_value());
    EXPECT_EQ (zel::buildControlPath (*found), (host.deviceFolder() / "xmosctl").string());
    // The rate went from 48000 to 44100, so the 048 entry must be gone and not merely joined by
    // 044; otherwise a search could still find the old one.
    EXPECT_FALSE (std::filesystem::exists (host.deviceFolder() / "ZelAudio048"));
    EXPECT_TRUE (std::filesystem::exists (host.deviceFolder() / "ZelAudio044"));

    // A control transfer and a passthrough request with the device object's conventions.
    EXPECT_EQ (device.controlTransfer (0x17, 0x41, 1, 0, 0, nullptr, 0), 0);
    // Filled with ones so that the 0 read back below proves that the driver wrote the answer.
    uint8_t present[4]{1, 1, 1, 1};
    std::array<uint8_t, 16> request{};
    ctl::writeI32 (request, 0, ctl::EndpointsPresent);
    EXPECT_EQ (device.passthroughRequest (request.data(), int (request.size()), present, 4), 0);
    EXPECT_EQ (ctl::readI32 (present, 0), 0);
    // Just the code in the first four bytes changes. The endpoints were reported as 0 above, and
    // reading from one now fails, which the device object turns into -2.
    ctl::writeI32 (request, 0, ctl::EndpointRead);
    uint8_t endpoint[64]{};
    EXPECT_EQ (device.passthroughRequest (request.data(), int (request.size()), endpoint, 64), -2);
}

TEST_F (XmosDeviceWithHost, TheWatchSeesTheDeviceEvent)
{
    EXPECT_EQ (watchPoll (device), 0);
    host.raiseDeviceEvent();
    // The poll that returns 101 also uses up the event, which is why the next poll is expected to
    // give 0.
    ASSERT_TRUE (waitUntil ([&] { return watchPoll (device) == 101; }));
    EXPECT_EQ (watchPoll (device), 0) << "the event is reported once";
}

TEST_F (XmosDeviceWithHost, UnplugIsSeenAtTheNextWatchPollAndTheReturnedDeviceKeepsItsSettings)
{
    ASSERT_EQ (settingsSet (device, ctl::SetVolume, ctl::VolumePlayMain, 42), 1);
    ASSERT_EQ (watchPoll (device), 0);

    host.unplug();
    // Waiting until the host has dropped the device lets the test demand the loss from the very
    // next poll, with no retry.
    ASSERT_TRUE (host.waitForNoDevice());
    EXPECT_EQ (watchPoll (device), -2) << "the first poll after the removal sees the loss";
    // Losing the device does not close the channel: it is still held, so close returns 1 and not
    // 0.
    EXPECT_EQ (device.close(), 1);
    EXPECT_FALSE (device.open());

    // What the main window does after a loss: look again until the device is back.
    host.plugIn();
    // The device may not be there as soon as plugIn returns, so open is tried until it succeeds.
    ASSERT_TRUE (waitUntil ([&] { return device.open(); }));
    EXPECT_EQ (watchPoll (device), 0);
    EXPECT_EQ (get<ctl::MixerState> (device, ctl::GetMixerState).playmainvol, 42)
        << "surprise removal saved the volume, and the new device loaded it";
}

TEST_F (XmosDeviceWithHost, AStoppedHostFailsARequestWithinItsTimeLimitAndTheNextOnesAtOnce)
{
    using Clock = std::chrono::steady_clock;
    const auto limit = zel::ControlChannel::requestTimeLimit;

    // Both passes start with an open device and a running host; the end of the loop body restores
    // that state.
    for (const bool openedWhileStopped : {false, true})
    {
        SCOPED_TRACE (openedWhileStopped ? "opened after the host stopped" : "open when the host stopped");
        ASSERT_EQ (watchPoll (device), 0);
        ASSERT_TRUE (host.freeze());

        if (openedWhileStopped)
        {
            // This replaces the open channel with one that the stopped host has had no chance to
            // serve, so the time limit is also tested on a channel's first request.
            ASSERT_TRUE (device.open()) << "connecting needs no answer from the host";
        }

        const auto asked = Clock::now();
        EXPECT_EQ (watchPoll (device), -2) << "the watch sees a host that answers nothing as a lost device";
        const auto waited = Clock::now() - asked;
        // The lower bound shows that the request failed by waiting out its limit, not through an
        // immediate connection error. watchPoll gives up after its first failed request, so a
        // single limit is spent.
        EXPECT_GE (waited, limit);
        EXPECT_LT (waited, limit + std::chrono::seconds (5)) << "a limit, not a hang";
        std::printf ("stalled request failed after %lld ms\n",
                     (long long)std::chrono::duration_cast<std::chrono::milliseconds> (waited).count());
        std::fflush (stdout);

        // The channel is down: the pages' requests fail at once until the watch closes it.
        EXPECT_TRUE (device.isOpen());
        const auto next = Clock::now();
        EXPECT_EQ (settingsSet (device, ctl::SetSwitchMonitor, 1), -2);
        EXPECT_LT (Clock::now() - next, limit) << "the next request did not wait out a limit of its own";

        host.thaw();
        // Thawing the host is not relied on to revive the failed channel; the device is closed and
        // opened again to get a new one.
        EXPECT_EQ (device.close(), 1);
        ASSERT_TRUE (device.open());
    }

    EXPECT_EQ (watchPoll (device), 0) << "the host answers again once it runs";
}

TEST_F (XmosDeviceWithHost, ShutdownIsSeenAsALostDeviceAndTheSettingsSurvive)
{
    ASSERT_EQ (settingsSet (device, ctl::SetSwitchMonitor, 1), 1);

    // The first host has to be down before the second one starts on the same state folder.
    EXPECT_EQ (host.stop(), 0);
    EXPECT_EQ (watchPoll (device), -2);
    device.close();

    // The next start of the driver, on the same settings store.
    TolvarHost again ({}, host.stateFolder());
    ASSERT_TRUE (again.start()) << again.output();
    // The second host has a run folder of its own, so a new device object is needed; the old one
    // searches the first host's folder.
    XmosDevice next (again.runFolder());
    ASSERT_TRUE (next.open());
    EXPECT_EQ (get<ctl::MixerState> (next, ctl::GetMixerState).switchMonitor, 1);
}

} // namespace
