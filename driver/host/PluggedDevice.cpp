#include "driver/host/PluggedDevice.h"

#include "driver/core/settings/PersistedSettings.h"
#include "driver/host/AudioSources.h"

namespace tz
{

PluggedDevice::PluggedDevice (const HostOptions& options, ChannelHost& host, Driver& driver,
                              SystemAudioBackend& systemAudio, std::string& error)
{
    // The device's own clock starts at the rate the driver will set; the sources follow it.
    const int32_t rate = loadSettings (driver.serviceKey()).rate;

    microphone = makeSource (options.microphone, rate, error);
    headphones = makeSink (options.headphonesWav, rate, error);

    SimDeviceConfig config;
    config.vendorId = options.vendorId;
    config.productId = options.productId;
    config.product = options.product;
    config.interfaceCount = options.interfaceCount;
    config.sampleRate = rate;
    config.clockPpm = options.clockPpm;
    sim = std::make_unique<SimulatedUac1Device> (config, *microphone, *headphones);
    sim->startRealTime();

    interfaces = std::make_unique<ChannelFilterFactories> (host, options.instanceId);
    audioStack = std::make_unique<SystemAudioStack> (*interfaces, systemAudio);

    driverDevice = driver.addDevice (*sim, *audioStack);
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
    sim->surpriseRemove();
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
    sim->stopRealTime();
}

} // namespace tz
