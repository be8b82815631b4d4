// A headset while it is plugged in, with everything the system builds for it: the USB device
// (real or simulated, see UsbBackends.h), its published interfaces and endpoints, and the
// driver's device on top. Arrival runs Add and Start; surprise removal unplugs the headset and
// runs SurpriseRemoval and Remove, as the system would.
#pragma once

#include "driver/channel/ChannelHost.h"
#include "driver/device/Driver.h"
#include "driver/device/linux/ChannelFilterFactories.h"
#include "driver/host/HostOptions.h"
#include "driver/host/SystemAudioStack.h"
#include "driver/host/UsbBackends.h"

#include <memory>
#include <string>

namespace tz
{

class PluggedDevice
{
public:
    /** The device arrives: Add and Start. `systemAudio` must outlive the object. `error` tells
        of a problem on the way (the device may be up all the same, with silence for a WAV file
        that cannot be read). */
    PluggedDevice (const HostOptions& options, std::unique_ptr<HostHeadset> headset, ChannelHost& host, Driver& driver,
                   SystemAudioBackend& systemAudio, std::string& error);

    /** Remove (without the surprise: the system is going down or the host is leaving). */
    ~PluggedDevice();

    /** The device published its interfaces and can be reached. */
    bool isPublished() const;

    /** Unplugs the headset and then runs SurpriseRemoval and Remove. */
    void surpriseRemove();

    DriverDevice& device() noexcept { return *driverDevice; }
    HostHeadset& headset() noexcept { return *usb; }
    const SystemAudioStack& systemAudio() const noexcept { return *audioStack; }

private:
    void removeDevice();

    std::unique_ptr<HostHeadset> usb;
    std::unique_ptr<ChannelFilterFactories> interfaces;
    std::unique_ptr<SystemAudioStack> audioStack;
    std::unique_ptr<DriverDevice> driverDevice;
    bool removed = false;
};

} // namespace tz
