// Device start-up and the device dispatch against the simulated headset: descriptors and
// configuration, persisted settings, filter factories, engines, stop and restart, power and
// shutdown.
#include "../control/DriverRig.h"
#include "driver/usb/UsbDescriptors.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace tz::test
{
namespace
{
// The tests tell whether audio runs, and at which rate, mainly by this endpoint.
constexpr auto capture = SimulatedUac1Device::captureEndpoint;

// Looks at the capture endpoint alone: an engine that queued only playback transfers would not
// count as streaming.
bool streaming (DriverRig& rig)
{
    return rig.sim.queuedTransfers (capture) > 0;
}

TEST (DeviceStart, ConfiguresTheDeviceFromItsDescriptorsAndTheStoredSettings)
{
    // With false the rig leaves the device unstarted, so the settings below are in the store
    // before start() reads them.
    DriverRig rig ({}, false);
    // The same 120 is stored for both volumes, yet the checks below expect 100 for playmainvol and
    // 120 for recmainvol: the limit applied on loading belongs to the field and is not shared.
    rig.store.writeDwords (std::array<RegistryValue, 5>{
        {{"rate", 96000}, {"usbbuf", 3}, {"asiobuf", 64}, {"playmainvol", 120}, {"recmainvol", 120}}});
    rig.device->start();

    EXPECT_EQ (rig.sim.alternateSetting (1), 1);
    EXPECT_EQ (rig.sim.alternateSetting (2), 1);
    EXPECT_EQ (rig.sim.endpointRate (capture), 96000);
    // Comparing the whole set also catches a factory too many. The audio factory carries the rate
    // in its name, so this shows that the stored 96000 was in force when it was made.
    EXPECT_EQ (rig.factories.names, (std::set<std::string>{"xmosctl", audioInterface (96000)}));
    EXPECT_TRUE (streaming (rig));

    const auto info = rig.info();
    EXPECT_EQ (info.vendorId, 0x3206);
    EXPECT_EQ (info.productId, 0x6002);
    EXPECT_EQ (info.sampleRate, 96000);
    EXPECT_EQ (info.usbBuffer, 3);
    EXPECT_EQ (info.asioBuffer, 64);
    EXPECT_EQ (info.variant, 0);
    EXPECT_EQ (rig.mixer().playmainvol, 100) << "120 is outside what loading accepts";
    EXPECT_EQ (rig.mixer().recmainvol, 120);

    TestRequest open (ctl::IoctlAsioStream, packet ({ctl::StreamOpen}, 256), 256);
    // The reply fields mean something only after a successful open, hence the assertion that ends
    // the test here.
    ASSERT_EQ (rig.dispatch (open), ctl::StatusSuccess);
    EXPECT_EQ (open.field (ctl::stream::openReplyRate), 96000);
    EXPECT_EQ (open.field (ctl::stream::openReplyBufferSize), 64);
}

TEST (DeviceStart, TheSecondModelIsToldByItsProductString)
{
    SimDeviceConfig second;
    second.product = "ZEL Headset II USB";
    DriverRig secondRig (second);
    EXPECT_EQ (secondRig.info().variant, 2);

    // This name is a prefix of the second model's, so a match that stopped after "ZEL Headset I"
    // would take the two for the same model.
    SimDeviceConfig other;
    other.product = "ZEL Headset I";
    DriverRig otherRig (other);
    EXPECT_EQ (otherRig.info().variant, 0);
}

TEST (DeviceStart, LeavesItsMarkerValueInTheHardwareKey)
{
    struct Case
    {
        uint16_t vendorId, productId;
        const char* line;
    };
    // The second and third rows each change one ID of the first, which shows that vendor and
    // product must both match for "zel".
    const Case cases[]{
        {0x3206, 0x6002, "DeviceFamily=\"zel\"\n"},
        {0x3206, 0x6003, "DeviceFamily=\"oem\"\n"},
        {0x1234, 0x6002, "DeviceFamily=\"oem\"\n"},
    };
    for (const auto& c : cases)
    {
        SimDeviceConfig config;
        config.vendorId = c.vendorId;
        config.productId = c.productId;
        DriverRig rig (config);

        // The marker is a string, not a number, so the file is searched as raw text. The quotes
        // and the newline in the expected line keep a longer value from matching.
        std::ifstream in (rig.store.path());
        const std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        EXPECT_NE (text.find (c.line), std::string::npos) << std::hex << c.vendorId << ":" << c.productId << "\n"
                                                          << text;
        EXPECT_EQ (rig.info().sampleRate, 48000) << "the marker is read as no setting";
    }
}

TEST (DeviceStart, AControlOnlyDeviceGetsOnlyTheControlFilter)
{
    SimDeviceConfig oneInterface;
    oneInterface.interfaceCount = 1;
    DriverRig rig (oneInterface);

    EXPECT_FALSE (rig.device->hasAudioInterfaces());
    EXPECT_EQ (rig.factories.names, (std::set<std::string>{"xmosctl"}));
    // A token of 0 stands for no stream. The command after it uses 1, which no open has handed out
    // here, and must be refused.
    EXPECT_EQ (rig.open(), 0);
    EXPECT_EQ (rig.command (ctl::StreamStart, 1), ctl::StatusUnsuccessful);

    EXPECT_EQ (rig.settingsSet (ctl::SetSwitchMonitor, 1), ctl::StatusSuccess);
    EXPECT_EQ (rig.mixer().switchMonitor, 1);
    // There is no audio factory to exchange here, but the rate is still taken over and reported.
    EXPECT_EQ (rig.settingsSet (ctl::SetSampleRate, 44100), ctl::StatusSuccess);
    EXPECT_EQ (rig.info().sampleRate, 44100);
}

/** The simulated headset behind one failing step of the USB configuration. */
class FailingConfiguration : public UsbDevice
{
public:
    // One value for each point where configuration can break off. An instance fails just its own
    // step and forwards the others, so the steps before it really take effect in the simulator.
    enum class Step
    {
        configurationDescriptor,
        setConfiguration,
        selectPlayback,
        selectCapture,
    };

    // Keeps a reference and owns nothing: the wrapped device must outlive this object.
    FailingConfiguration (UsbDevice& device, Step failing) : inner (device), step (failing) {}

    int32_t controlTransfer (const ControlSetup& setup, std::span<uint8_t> data, std::chrono::milliseconds timeout,
                             uint32_t& transferred) override
    {
        // The high byte of the setup value is the descriptor type and the low byte its index, so
        // 0x0200 asks for configuration 0. Requests for other types, such as the device
        // descriptor, still go through, which is why the vendor ID is known even when this step
        // fails.
        if (step == Step::configurationDescriptor && setup.request == usb::requestGetDescriptor &&
            (setup.value >> 8) == usb::descriptorConfiguration)
            return ctl::StatusUnsuccessful;
        return inner.controlTransfer (setup, data, timeout, transferred);
    }
    int32_t setConfiguration (uint8_t value) override
    {
        return step == Step::setConfiguration ? ctl::StatusUnsuccessful : inner.setConfiguration (value);
    }
    int32_t selectInterface (uint8_t number, uint8_t alternate) override
    {
        // Interface 1 is playback and 2 is capture. The alternate setting is not looked at, so
        // every selection on the failing interface is refused.
        if ((step == Step::selectPlayback && number == 1) || (step == Step::selectCapture && number == 2))
            return ctl::StatusUnsuccessful;
        return inner.selectInterface (number, alternate);
    }
    // Pipe resets and transfers are forwarded even after a failed step, so a driver that streamed
    // regardless would show up in the simulator's queue.
    int32_t resetPipe (uint8_t endpoint) override { return inner.resetPipe (endpoint); }
    void submitIsochronous (UsbRequest& request) override { inner.submitIsochronous (request); }
    void cancel (UsbRequest& request) override { inner.cancel (request); }

private:
    UsbDevice& inner;
    const Step step;
};

TEST (DeviceStart, AnyFailedConfigurationStepLeavesADeviceWithOnlyTheControlFilter)
{
    using Step = FailingConfiguration::Step;
    const std::pair<Step, const char*> steps[]{
        {Step::configurationDescriptor, "configuration descriptor"},
        {Step::setConfiguration, "set configuration"},
        {Step::selectPlayback, "select interface 1"},
        {Step::selectCapture, "select interface 2"},
    };

    for (const auto& [step, what] : steps)
    {
        DriverRig rig ({}, false);
        // Declared after the rig and therefore destroyed before it. Without the reset at the end
        // of the loop body, the rig would still hold a device that refers to this object once it
        // is gone.
        FailingConfiguration usb (rig.sim, step);
        rig.device = rig.driver.addDevice (usb, rig.factories);
        rig.device->start();

        // A failed configuration is not a failed start: the device counts as started and keeps its
        // control side, so settings can still be changed.
        EXPECT_EQ (rig.device->state(), DriverDevice::State::started) << what;
        EXPECT_FALSE (rig.device->hasAudioInterfaces()) << what;
        EXPECT_EQ (rig.factories.names, (std::set<std::string>{"xmosctl"})) << what;
        EXPECT_FALSE (streaming (rig)) << what;
        EXPECT_EQ (rig.info().vendorId, 0x3206) << what << ": the device descriptor was read";
        EXPECT_EQ (rig.open(), 0) << what << ": no stream without audio interfaces";
        EXPECT_EQ (rig.settingsSet (ctl::SetVolume, ctl::VolumePlayMain, 60), ctl::StatusSuccess) << what;
        EXPECT_EQ (rig.mixer().playmainvol, 60) << what;

        rig.device.reset(); // before the failing device it runs on
    }
}

TEST (DeviceStart, AFailedConfigurationLeavesADeviceWithoutAudioInterfaces)
{
    DriverRig rig ({}, false);
    // Here the failure already hits the device descriptor, so the vendor ID stays 0, where a
    // single later failed step leaves 0x3206.
    rig.sim.failControlTransfers (ctl::StatusUnsuccessful);
    rig.device->start();
    rig.sim.failControlTransfers (ctl::StatusSuccess);

    EXPECT_EQ (rig.device->state(), DriverDevice::State::started);
    EXPECT_FALSE (rig.device->hasAudioInterfaces());
    EXPECT_EQ (rig.factories.names, (std::set<std::string>{"xmosctl"}));
    EXPECT_FALSE (streaming (rig));
    EXPECT_EQ (rig.info().vendorId, 0);
}

TEST (DeviceStop, SavesVolumesAndSwitchesAndAStartAfterStopRunsAgainWithoutDuplicates)
{
    DriverRig rig;
    // Kept for comparison after the restart: a second IN engine beside the first would raise the
    // number of queued transfers.
    const int queuedAtFirstStart = rig.sim.queuedTransfers (capture);
    rig.settingsSet (ctl::SetVolume, ctl::VolumePlayMain, 40);
    rig.settingsSet (ctl::SetSwitchMonitor, 1);
    // A changed volume lives only in memory until the device stops. A changed rate is different
    // and is in the store as soon as its request returns.
    EXPECT_FALSE (rig.store.readDword ("playmainvol").has_value());

    rig.device->stop();
    EXPECT_EQ (rig.store.readDword ("playmainvol"), 40);
    EXPECT_EQ (rig.store.readDword ("switchMonitor"), 1);
    // This volume was never touched, so stopping also writes values that still have their default.
    EXPECT_EQ (rig.store.readDword ("rec34vol"), 100);
    EXPECT_NE (rig.info().stopped, 0);
    EXPECT_FALSE (streaming (rig));

    // The set of names cannot show that a factory was made twice under one name, so the creations
    // are counted as well. The control factory survives the stop, which leaves one new creation
    // for the start.
    const int created = rig.factories.created;
    rig.device->start();
    EXPECT_EQ (rig.info().stopped, 0) << "a started device is usable again";
    EXPECT_EQ (rig.mixer().playmainvol, 40);
    EXPECT_TRUE (streaming (rig));
    EXPECT_EQ (rig.sim.queuedTransfers (capture), queuedAtFirstStart) << "one IN engine, not two";
    EXPECT_EQ (rig.factories.names, (std::set<std::string>{"xmosctl", audioInterface (48000)}));
    EXPECT_EQ (rig.factories.created, created + 1) << "only the audio factory is made anew";
}

TEST (DeviceStop, ARateSetWhileStoppedIsCommittedAndTheNextStartRunsAtIt)
{
    DriverRig rig;
    // Opened at 48000 before the stop, so that a stream of the old rate exists when the rate
    // changes.
    const auto token = rig.open();
    rig.device->stop();

    EXPECT_EQ (rig.settingsSet (ctl::SetSampleRate, 96000), ctl::StatusSuccess);
    EXPECT_EQ (rig.info().sampleRate, 96000);
    EXPECT_EQ (rig.store.readDword ("rate"), 96000);
    EXPECT_EQ (rig.command (ctl::StreamRead, token), ctl::StatusUnsuccessful) << "the stream of 48000 Hz is closed";
    // The driver now reports 96000 while the endpoint still has 48000. The two agree again only
    // after start(), which sends the rate to both endpoints.
    EXPECT_EQ (rig.sim.endpointRate (capture), 48000) << "a stopped device is not sent anything";
    EXPECT_FALSE (streaming (rig));

    rig.device->start();
    EXPECT_EQ (rig.sim.endpointRate (capture), 96000);
    EXPECT_EQ (rig.sim.endpointRate (SimulatedUac1Device::playbackEndpoint), 96000);
    EXPECT_EQ (rig.factories.names, (std::set<std::string>{"xmosctl", audioInterface (96000)}));
    EXPECT_TRUE (streaming (rig));

    auto reopened = TestRequest (ctl::IoctlAsioStream, packet ({ctl::StreamOpen}, ctl::stream::openLength),
                                 ctl::stream::openLength);
    ASSERT_EQ (rig.dispatch (reopened), ctl::StatusSuccess);
    EXPECT_EQ (reopened.field (ctl::stream::openReplyRate), 96000);
}

TEST (DevicePower, LowPowerStopsTheStreamsAndD0ResendsTheRateFirst)
{
    DriverRig rig;
    rig.device->setPower (false);
    EXPECT_FALSE (streaming (rig));

    // While powered down the device forgot its rate.
    uint8_t rate[3]{0x44, 0xAC, 0x00};
    uint32_t n = 0;
    // Goes straight to the simulator, past the driver. The three bytes are the rate with the
    // lowest first: 0x00AC44 is 44100. As that differs from the driver's 48000, the check after
    // power-up passes only if the driver sends its rate again.
    rig.sim.controlTransfer (
        {usb::typeClass | usb::recipientEndpoint, usb::audioSetCur, usb::samplingFrequencyControl, capture}, rate,
        std::chrono::milliseconds (1000), n);
    ASSERT_EQ (rig.sim.endpointRate (capture), 44100);

    // Drops the entries from start-up, so that the log begins with what power-up sends.
    rig.usb.clearLog();
    rig.device->setPower (true);
    EXPECT_EQ (rig.sim.endpointRate (capture), 48000);
    EXPECT_TRUE (streaming (rig));

    // Both endpoints hear the rate (OUT, then IN) before the first transfer goes out.
    const auto log = rig.usb.log();
    // Guards the three indexed reads below.
    ASSERT_GE (log.size(), 3u);
    // The number is the endpoint address in decimal: 1 is OUT endpoint 1, and 129 is 0x81, the
    // same number with the IN bit set.
    EXPECT_EQ (log[0], "rate 1");
    EXPECT_EQ (log[1], "rate 129");
    // Starts behind the two expected entries, so a rate sent again between or after the transfers
    // is caught too.
    EXPECT_EQ (std::count_if (log.begin() + 2, log.end(), [] (const std::string& e) { return e.starts_with ("rate"); }),
               0);
    EXPECT_EQ (log[2].substr (0, 6), "submit");
}

TEST (DevicePower, ARateChangedWhilePoweredDownExchangesTheFilterAtOnceAndReachesTheDeviceAtD0)
{
    DriverRig rig;
    rig.device->setPower (false);

    // Reported rate, stored value and filter name all change within this call. Only the endpoints
    // have to wait for setPower (true).
    EXPECT_EQ (rig.settingsSet (ctl::SetSampleRate, 44100), ctl::StatusSuccess);
    EXPECT_EQ (rig.info().sampleRate, 44100);
    EXPECT_EQ (rig.store.readDword ("rate"), 44100);
    EXPECT_EQ (rig.factories.names, (std::set<std::string>{"xmosctl", audioInterface (44100)}));
    EXPECT_FALSE (streaming (rig)) << "the rate change does not wake a powered-down device";

    rig.device->setPower (true);
    EXPECT_EQ (rig.sim.endpointRate (capture), 44100);
    EXPECT_EQ (rig.sim.endpointRate (SimulatedUac1Device::playbackEndpoint), 44100);
    EXPECT_TRUE (streaming (rig));
}

TEST (DeviceShutdown, SavesSettingsOfARunningDeviceAndSetsTheStoppedFlag)
{
    DriverRig rig;
    rig.settingsSet (ctl::SetSwitchLrReverse, 1);
    // Called on the driver, not the device: it reaches the devices registered with it and leaves
    // them saved and stopped, as stop() would.
    rig.driver.shutdown();

    EXPECT_EQ (rig.store.readDword ("switchLrReverse"), 1);
    EXPECT_NE (rig.info().stopped, 0);
    EXPECT_FALSE (streaming (rig));
}

TEST (DeviceRemove, FreesTheFactoriesAndTheContextAndIsNotRegisteredForShutdownAnyMore)
{
    DriverRig rig;
    // The order of an unplugged device: first the notice that the hardware is gone, then the
    // removal that frees what is left.
    rig.device->surpriseRemoval();
    rig.device->remove();
    EXPECT_TRUE (rig.factories.names.empty());
    EXPECT_EQ (rig.device->context(), nullptr);
    // The context is already gone, so a shutdown that still reached this device would work on
    // freed state.
    rig.driver.shutdown();
    // Removed is a final state: a later start must not bring the device back. The rig still holds
    // the object, so its state can be asked for.
    rig.device->start();
    EXPECT_EQ (rig.device->state(), DriverDevice::State::removed);
}

} // namespace
} // namespace tz::test
