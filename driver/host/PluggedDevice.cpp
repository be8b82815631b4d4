#include "driver/host/PluggedDevice.h"

namespace tz
{

PluggedDevice::PluggedDevice (const HostOptions& options, std::unique_ptr<HostHeadset> headset, ChannelHost& host,
                              Driver& driver, SystemAudioBackend& systemAudio, std::string& error)
    : usb (std::move (headset))
{
    interfaces = std::make_unique<ChannelFilterFactories> (host, options.instanceId);
    audioStack = std::make_unique<SystemAudioStack> (*interfaces, systemAudio);

    driverDevice = driver.addDevice (usb->usb(), *audioStack);
    audioStack->attach (driverDevice->context()->pins);
    if (!interfaces->publish (driverDevice->controlDispatcher()))
        error = "the device cannot be published in " + host.runFolder().string();

    driverDevice->start();

    if (const auto stackError = audioStack->lastError(); !stackError.empty())
        error = stackError;
}

PluggedDevice::~PluggedDevice()
{
    removeDevice();
}

bool PluggedDevice::isPublished() const
{
    return !interfaces->folder().empty();
}

void PluggedDevice::surpriseRemove()
{
    usb->unplug();
    driverDevice->surpriseRemoval();
    removeDevice();
}

void PluggedDevice::removeDevice()
{
    if (removed)
        return;
    removed = true;

    // The driver lets go first (held requests complete, factories and context go), then the
    // interfaces disappear with every connection, and only then the dispatcher and the device.
    driverDevice->remove();
    interfaces->unpublish();
    driverDevice.reset();
    audioStack.reset();
    usb->stop();
}

} // namespace tz
