#include "driver/core/DeviceContext.h"

namespace tz
{

DeviceContext::DeviceContext() : mixer (live, routingMatrix, asioStream, pins, packetSets)
{
    // The block too, so that no copy disagrees before the first Start loads the stored values.
    applyStreamFormat (StreamFormat::whenAdded());
}

StreamFormat DeviceContext::streamFormat() const noexcept
{
    return {currentRate.load(), asioBuffer.load(), live.usbBuffer.load()};
}

bool DeviceContext::applyStreamFormat (const StreamFormat& format) noexcept
{
    currentRate = format.rate;
    asioBuffer = format.asioBuffer;
    live.usbBuffer = format.usbBuffer; // IN transfers take it at their next set-up
    settingsBlock.rate = format.rate;
    settingsBlock.asiobuf = format.asioBuffer;
    settingsBlock.usbbuf = format.usbBuffer;

    asioStream.usbBuffer = format.usbBuffer; // the latency limit changes at once
    const bool streamChanged = asioStream.rate.exchange (format.rate) != format.rate;
    return asioStream.bufferFrames.exchange (format.asioBuffer) != format.asioBuffer || streamChanged;
}

DeviceContext::~DeviceContext()
{
    stopEngines();
    mixer.setOutStream (nullptr);
}

void DeviceContext::createEngines (UsbDevice& device, Clock& clock)
{
    stopEngines();
    mixer.setOutStream (nullptr);
    usb.inEngine.reset();
    usb.outEngine.reset();

    usb.device = &device;
    usb.outEngine = std::make_unique<OutEngine> (device, usb.playbackPipe, live.usbBuffer, packetSets);
    usb.inEngine = std::make_unique<InEngine> (device, usb.capturePipe, live.usbBuffer, mixer, clock);
    mixer.setOutStream (usb.outEngine.get());
}

void DeviceContext::startEngines()
{
    if (usb.outEngine != nullptr)
        usb.outEngine->start();
    if (usb.inEngine != nullptr)
        usb.inEngine->start();
}

void DeviceContext::stopEngines()
{
    if (usb.inEngine != nullptr)
        usb.inEngine->stop();
    if (usb.outEngine != nullptr)
        usb.outEngine->stop();

    // Headphone output still queued belongs to the stream that stopped (its rate, perhaps):
    // the next start must not play it.
    while (auto* set = packetSets.takeReady())
        packetSets.release (*set);
}

} // namespace tz
