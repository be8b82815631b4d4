#include "driver/device/DriverDevice.h"

#include "driver/control/UsbControlRequests.h"
#include "driver/core/settings/PersistedSettings.h"
#include "driver/device/Driver.h"
#include "driver/device/UsbConfiguration.h"
#include "protocol/ControlPacket.h"

namespace tz
{

DriverDevice::DriverDevice (Driver& d, UsbDevice& u, FilterFactories& f)
    : driver (d), usb (u), factories (f), ctx (std::make_unique<DeviceContext>()),
      dispatch (std::make_unique<ControlDispatch> (*ctx, d.serviceKey(), d.clock(), *this)),
      controlDescriptor (controlFilterDescriptor()), audioDescriptors{audioFilterDescriptor (StreamFormat::rates[0]),
                                                                      audioFilterDescriptor (StreamFormat::rates[1]),
                                                                      audioFilterDescriptor (StreamFormat::rates[2])}
{
}

FilterFactory DriverDevice::audioFactoryFor (int32_t rate) const
{
    for (size_t i = 0; i < StreamFormat::rates.size(); ++i)
        if (StreamFormat::rates[i] == rate)
            return FilterFactory::of (audioDescriptors[i], rate);
    return audioFactoryFor (StreamFormat::storedDefault().rate); // no other rate gets this far
}

DriverDevice::~DriverDevice()
{
    remove();
}

DriverDevice::State DriverDevice::state() const
{
    std::lock_guard lock (deviceLock);
    return current;
}

bool DriverDevice::hasAudioInterfaces() const
{
    std::lock_guard lock (deviceLock);
    return ctx != nullptr && !ctx->usb.noAudioInterfaces;
}

void DriverDevice::start()
{
    std::lock_guard lock (deviceLock);
    if (current == State::removed)
        return;

    auto& c = *ctx;

    // A new start is a new life for the device: the program may use it again.
    c.stoppedFlag = 0;

    const auto identity = readDeviceIdentity (usb);
    if (identity)
    {
        c.usb.vendorId = identity->vendorId;
        c.usb.productId = identity->productId;
        c.usb.variant = identity->variant;
    }

    // No descriptor, or a configuration that fails: a device without audio interfaces, which
    // still gets its control filter.
    const auto configuration = identity ? configureDevice (usb) : UsbConfigurationResult{};
    c.usb.noAudioInterfaces = !configuration.hasAudioInterfaces;
    if (configuration.hasAudioInterfaces)
    {
        c.usb.capturePipe = configuration.capturePipe;
        c.usb.playbackPipe = configuration.playbackPipe;
    }

    driver.markDevice (c.usb.vendorId, c.usb.productId);

    const auto block = loadSettings (driver.serviceKey());
    c.settingsBlock = block;
    c.live.loadFrom (block);
    const bool streamChanged = c.applyStreamFormat ({block.rate, block.asiobuf, block.usbbuf});
    autosave.reset();
    autosave = std::make_unique<SettingsAutosave> (c.live, block, driver.serviceKey(), driver.clock());

    if (configuration.hasAudioInterfaces)
    {
        setSamplingFrequency (usb, block.rate);
        if (streamChanged)
            dispatch->closeStream();
    }

    // The audio factory of an earlier start goes first; the control factory is made once.
    if (audioFactory)
    {
        factories.destroy (*audioFactory);
        audioFactory.reset();
    }
    if (configuration.hasAudioInterfaces)
        createAudioFactoryLocked (block.rate);

    if (!controlFactory)
    {
        const auto control = FilterFactory::of (controlDescriptor, 0);
        if (factories.create (control))
            controlFactory = control;
    }

    c.createEngines (usb, driver.clock());
    if (configuration.hasAudioInterfaces)
        c.startEngines();

    if (!shutdownRegistered)
    {
        driver.registerShutdown (*this);
        shutdownRegistered = true;
    }

    poweredDown = false;
    current = State::started;
}

void DriverDevice::createAudioFactoryLocked (int32_t rate)
{
    const auto audio = audioFactoryFor (rate);
    if (factories.create (audio))
        audioFactory = audio;
}

void DriverDevice::saveAndStopLocked()
{
    if (ctx == nullptr)
        return;

    autosave.reset(); // the save below is the last one
    ctx->live.storeInto (ctx->settingsBlock);
    saveMixer (driver.serviceKey(), ctx->settingsBlock);
    ctx->stoppedFlag = 1;
    ctx->stopEngines();
}

void DriverDevice::stop()
{
    std::lock_guard lock (deviceLock);
    if (current != State::started)
        return;
    saveAndStopLocked();
    current = State::stopped;
}

void DriverDevice::surpriseRemoval()
{
    stop();
}

void DriverDevice::remove()
{
    // First the control requests: the ones in dispatch finish (they may need the device's
    // lock), the held ones complete, and no later one reaches the context freed below.
    dispatch->deviceRemoved();

    std::lock_guard lock (deviceLock);
    if (current == State::removed)
        return;

    if (current == State::started)
        saveAndStopLocked();

    if (shutdownRegistered)
    {
        driver.unregisterShutdown (*this);
        shutdownRegistered = false;
    }

    destroyFactoriesLocked();
    ctx.reset();
    current = State::removed;
}

void DriverDevice::destroyFactoriesLocked()
{
    if (audioFactory)
        factories.destroy (*audioFactory);
    if (controlFactory)
        factories.destroy (*controlFactory);
    audioFactory.reset();
    controlFactory.reset();
}

void DriverDevice::setPower (bool working)
{
    std::lock_guard lock (deviceLock);
    if (current != State::started || ctx->usb.noAudioInterfaces || working == !poweredDown)
        return;

    poweredDown = !working;
    if (working)
    {
        setSamplingFrequency (usb, ctx->currentRate.load());
        ctx->startEngines();
    }
    else
    {
        ctx->stopEngines();
    }
}

void DriverDevice::shutdown()
{
    std::lock_guard lock (deviceLock);
    saveAndStopLocked();
}

bool DriverDevice::changeSampleRate (int32_t rate)
{
    std::lock_guard lock (deviceLock);
    if (ctx == nullptr)
        return false;

    // A device that is not running takes the rate from the store when it starts.
    if (current != State::started)
        return true;
    if (ctx->usb.noAudioInterfaces)
        return false;

    auto& c = *ctx;
    if (poweredDown)
    {
        // The device is told at the return to D0; the system sees the new rate's filter now.
        exchangeAudioFactoryLocked (rate);
        return true;
    }

    const int32_t previous = c.currentRate.load();
    c.stopEngines();

    if (!ctl::isSuccess (setSamplingFrequency (usb, rate)))
    {
        // One endpoint may have taken the new rate already.
        setSamplingFrequency (usb, previous);
        c.startEngines();
        return false;
    }

    c.startEngines();
    exchangeAudioFactoryLocked (rate);
    return true;
}

void DriverDevice::exchangeAudioFactoryLocked (int32_t rate)
{
    const auto next = audioFactoryFor (rate);
    if (audioFactory)
    {
        const bool exchanged = factories.exchange (*audioFactory, next);
        audioFactory.reset();
        if (exchanged)
            audioFactory = next;
    }
    else
    {
        createAudioFactoryLocked (rate);
    }
}

void DriverDevice::stopStreaming()
{
    std::lock_guard lock (deviceLock);
    if (ctx == nullptr)
        return;
    ctx->stoppedFlag = 1;
    ctx->stopEngines();
}

} // namespace tz
