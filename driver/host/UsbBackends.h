// The one place the host chooses its USB device: the simulated headset, or a real device over
// libusb (our models, and with --any-uac1 any class-compliant USB audio device). Nothing else
// in the host names a backend.
#pragma once

#include "driver/host/HostOptions.h"
#include "driver/usb/UsbDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tz
{

/** One headset while it is plugged in, as the host holds it. */
class HostHeadset
{
public:
    virtual ~HostHeadset() = default;

    virtual UsbDevice& usb() noexcept = 0;

    /** For the status line: what it is and where ("simulated ZEL USB Audio, 3206:6002"). */
    virtual std::string description() const = 0;

    /** The headset is pulled out (before the driver hears of it). */
    virtual void unplug() {}

    /** The driver has let go: stop whatever runs the device. */
    virtual void stop() {}

    /** The device reports an event (its vendor request 0x42 answers 1 once); simulated only. */
    virtual bool raiseDeviceEvent() { return false; }

    /** Vendor requests with this bRequest that reached the device since it arrived. */
    virtual uint64_t vendorRequestCount (uint8_t request) const = 0;
};

class UsbBackend
{
public:
    virtual ~UsbBackend() = default;

    virtual std::string_view name() const noexcept = 0;

    /** The headset now present, its clock at `rate` where it has one of its own; nothing, with
        `error` set, when there is none to be had. `error` may also tell of a lesser problem
        (a WAV file that cannot be read) with a headset all the same. */
    virtual std::unique_ptr<HostHeadset> plugIn (const HostOptions& options, int32_t rate, std::string& error) = 0;
};

using HostLog = std::function<void (std::string_view)>;

/** The backend `options.usb` asks for; automatic is libusb when a device the driver can stream
    on is present, else the simulator. Real devices arriving and leaving raise SIGUSR2 and SIGUSR1
    at the host, the signals its main loop already takes for arrival and removal. `note` tells
    why the choice fell as it did. */
std::unique_ptr<UsbBackend> chooseUsbBackend (const HostOptions& options, HostLog log, std::string& note);

/** --probe: what the libusb backend finds, claiming nothing; the exit status. */
int printUsbProbe (const HostOptions& options);

} // namespace tz
