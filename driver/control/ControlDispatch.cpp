/*
 * Routes control requests by code to the stream, passthrough and settings handlers, and separates
 * them from device removal. Requests and cancellations hold `gate` shared and may overlap; removal
 * takes it exclusively, so it waits for those under way, and whatever comes later sees `removed`.
 */
#include "driver/control/ControlDispatch.h"

#include "protocol/ControlPacket.h"

namespace tz
{

ControlDispatch::ControlDispatch (DeviceContext& d, RegistryStore& store, Clock& clock, DeviceOperations& operations)
    : device (d), stream (d, clock, &ControlDispatch::holdCancelled, this), settings (d, store, operations, stream),
      passthrough (d)
{
}

int32_t ControlDispatch::dispatch (IoRequest& request)
{
    std::shared_lock lock (gate);
    if (removed)
        return ctl::StatusDeviceNotConnected;

    switch (request.controlCode())
    {
    case ctl::IoctlAsioStream:
        if (device.usb.noAudioInterfaces)
            return ctl::StatusUnsuccessful;
        return stream.handle (request);
    case ctl::IoctlUsbPassthrough:
        return passthrough.handle (request);
    case ctl::IoctlDeviceSettings:
        return settings.handle (request);
    default:
        // Kernel-streaming property, method and event requests have no place on this channel.
        return ctl::StatusInvalidDeviceRequest;
    }
}

// Static because it is registered as a plain routine; `context` is the `this` passed to the stream
// handler in the constructor. The gate is released before the request is completed.
void ControlDispatch::holdCancelled (IoRequest& request, void* context)
{
    auto& self = *static_cast<ControlDispatch*> (context);
    {
        std::shared_lock lock (self.gate);
        if (!self.removed)
            self.stream.cancelHold (request);
    }
    // After removal the request was completed already, and completing it again does nothing.
    request.complete (ctl::StatusCancelled);
}

void ControlDispatch::closeStream()
{
    stream.close();
}

void ControlDispatch::deviceRemoved()
{
    std::unique_lock lock (gate);
    if (removed)
        return;
    // Under the exclusive gate no dispatch can park another hold between this mark and the
    // emptying of the table. A second call returns above.
    removed = true;
    stream.completeHeld (ctl::StatusDeviceNotConnected);
}

bool ControlDispatch::isRemoved() const
{
    std::shared_lock lock (gate);
    return removed;
}

size_t ControlDispatch::heldRequests() const
{
    return stream.heldCount();
}

} // namespace tz
