// The USB layer seam: one opened USB device as the driver uses it. Backends: sim/ (a
// simulated USB Audio Class 1.0 device); a backend for real hardware goes beside it.
#pragma once

#include "driver/kernel/UsbRequest.h"
#include "driver/usb/UsbControlSetup.h"

#include <chrono>
#include <cstdint>
#include <span>

namespace tz
{

class UsbDevice
{
public:
    virtual ~UsbDevice() = default;

    /** A control transfer on the default pipe; `data` is the data stage (its size is wLength).
        For device-to-host transfers `transferred` receives the bytes that arrived. */
    virtual int32_t controlTransfer (const ControlSetup& setup, std::span<uint8_t> data,
                                     std::chrono::milliseconds timeout, uint32_t& transferred) = 0;

    virtual int32_t setConfiguration (uint8_t configurationValue) = 0;
    virtual int32_t selectInterface (uint8_t interfaceNumber, uint8_t alternateSetting) = 0;

    /** Resets a pipe and clears a stall on it. */
    virtual int32_t resetPipe (uint8_t endpointAddress) = 0;

    /** Queues an isochronous transfer prepared with UsbRequest::setUpIsochronous. The request's
        completion routine runs exactly once, possibly before this returns (a request the
        device cannot take completes at once with an error status). */
    virtual void submitIsochronous (UsbRequest& request) = 0;

    /** Asks for a queued request to complete early with StatusCancelled; a request that is not
        queued (already completing) is left alone. */
    virtual void cancel (UsbRequest& request) = 0;
};

} // namespace tz
