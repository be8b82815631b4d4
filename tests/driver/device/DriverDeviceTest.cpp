// Device start-up and the device dispatch against the simulated headset: descriptors and
// configuration, persisted settings, filter factories, engines, stop and restart, power and
// shutdown.
#include "../control/DriverRig.h"

#include <gtest/gtest.h>

namespace tz::test
{
namespace
{
constexpr auto capture = SimulatedUac1Device::captureEndpoint;

bool streaming (DriverRig& rig)
{
    return rig.sim.queuedTransfers (capture) > 0;
}

TEST (DeviceStart, ConfiguresTheDeviceFromItsDescriptorsAndTheStoredSettings)
{
    DriverRig rig ({}, false);
    rig.store.writeDwords (std::array<RegistryValue, 5>{
        {{"rate", 96000}, {"usbbuf", 3}, {"asiobuf", 64}, {"playmainvol", 120}, {"recmainvol", 120}}});
    rig.device->start();

    EXPECT_EQ (rig.sim.alternateSetting (1), 1);
    EXPECT_EQ (rig.sim.alternateSetting (2), 1);
    EXPECT_EQ (rig.sim.endpointRate (capture), 96000);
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

    SimDeviceConfig other;
    other.product = "ZEL Headset I";
    DriverRig otherRig (other);
    EXPECT_EQ (otherRig.info().variant, 0);
}

TEST (DeviceStart, AControlOnlyDeviceGetsOnlyTheControlFilter)
{
    SimDeviceConfig oneInterface;
    oneInterface.interfaceCount = 1;
    DriverRig rig (oneInterface);

    EXPECT_FALSE (rig.device->hasAudioInterfaces());
    EXPECT_EQ (rig.factories.names, (std::set<std::string>{"xmosctl"}));
    EXPECT_EQ (rig.open(), 0);
    EXPECT_EQ (rig.command (ctl::StreamStart, 1), ctl::StatusUnsuccessful);

    EXPECT_EQ (rig.settingsSet (ctl::SetSwitchMonitor, 1), ctl::StatusSuccess);
    EXPECT_EQ (rig.mixer().switchMonitor, 1);
    EXPECT_EQ (rig.settingsSet (ctl::SetSampleRate, 44100), ctl::StatusSuccess);
    EXPECT_EQ (rig.info().sampleRate, 44100);
}

TEST (DeviceStart, AFailedConfigurationLeavesADeviceWithoutAudioInterfaces)
{
    DriverRig rig ({}, false);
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
    rig.settingsSet (ctl::SetVolume, ctl::VolumePlayMain, 40);
    rig.settingsSet (ctl::SetSwitchMonitor, 1);
    EXPECT_FALSE (rig.store.readDword ("playmainvol").has_value());

    rig.device->stop();
    EXPECT_EQ (rig.store.readDword ("playmainvol"), 40);
    EXPECT_EQ (rig.store.readDword ("switchMonitor"), 1);
    EXPECT_EQ (rig.store.readDword ("rec34vol"), 100);
    EXPECT_NE (rig.info().stopped, 0);
    EXPECT_FALSE (streaming (rig));

    const int created = rig.factories.created;
    rig.device->start();
    EXPECT_EQ (rig.info().stopped, 0) << "a started device is usable again";
    EXPECT_EQ (rig.mixer().playmainvol, 40);
    EXPECT_TRUE (streaming (rig));
    EXPECT_EQ (rig.factories.names, (std::set<std::string>{"xmosctl", audioInterface (48000)}));
    EXPECT_EQ (rig.factories.created, created + 1) << "only the audio factory is made anew";
}

TEST (DevicePower, LowPowerStopsTheStreamsAndD0ResendsTheRateFirst)
{
    DriverRig rig;
    rig.device->setPower (false);
    EXPECT_FALSE (streaming (rig));

    // While powered down the device forgot its rate.
    uint8_t rate[3]{0x44, 0xAC, 0x00};
    uint32_t n = 0;
    rig.sim.controlTransfer (
        {usb::typeClass | usb::recipientEndpoint, usb::audioSetCur, usb::samplingFrequencyControl, capture}, rate,
        std::chrono::milliseconds (1000), n);
    ASSERT_EQ (rig.sim.endpointRate (capture), 44100);

    rig.device->setPower (true);
    EXPECT_EQ (rig.sim.endpointRate (capture), 48000);
    EXPECT_TRUE (streaming (rig));
}

TEST (DeviceShutdown, SavesSettingsOfARunningDeviceAndSetsTheStoppedFlag)
{
    DriverRig rig;
    rig.settingsSet (ctl::SetSwitchLrReverse, 1);
    rig.driver.shutdown();

    EXPECT_EQ (rig.store.readDword ("switchLrReverse"), 1);
    EXPECT_NE (rig.info().stopped, 0);
    EXPECT_FALSE (streaming (rig));
}

TEST (DeviceRemove, FreesTheFactoriesAndTheContextAndIsNotRegisteredForShutdownAnyMore)
{
    DriverRig rig;
    rig.device->surpriseRemoval();
    rig.device->remove();
    EXPECT_TRUE (rig.factories.names.empty());
    EXPECT_EQ (rig.device->context(), nullptr);
    rig.driver.shutdown();
    rig.device->start();
    EXPECT_EQ (rig.device->state(), DriverDevice::State::removed);
}

} // namespace
} // namespace tz::test
