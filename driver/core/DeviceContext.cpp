#include "driver/core/DeviceContext.h"

namespace tz
{

DeviceContext::DeviceContext() : mixer (live, routingMatrix, asioStream, pins, packetSets)
{
    live.usbBuffer = 4;
    asioStream.reportedRate = 44100;
    asioStream.reportedBufferSize = 32;
    asioStream.ringRate = 44100;
    asioStream.ringUsbBuffer = 4;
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
}

} // namespace tz
