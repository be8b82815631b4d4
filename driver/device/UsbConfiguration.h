// Device start-up's USB steps: reading the device descriptor and product string, and
// configuring the device (configuration 0, then the two streaming interfaces at alternate
// setting 1, their pipes reset). Device data is not trusted: every descriptor is parsed with
// bounds checks, and a device that cannot be configured is treated as one without audio
// interfaces.
#pragma once

#include "driver/usb/UsbDevice.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tz
{

/** The second model, told apart by the beginning of its product string (14 characters). */
constexpr std::string_view secondModelName = "ZEL Headset II";

struct DeviceIdentity
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    int32_t variant = 0; // 0, or 2 for the second model
};

/** The IDs and the model variant; nothing when the device descriptor cannot be read. */
std::optional<DeviceIdentity> readDeviceIdentity (UsbDevice& device);

struct UsbConfigurationResult
{
    bool hasAudioInterfaces = false;
    uint8_t capturePipe = 0;  // isochronous IN endpoint, 0 when none was found
    uint8_t playbackPipe = 0; // isochronous OUT endpoint, 0 when none was found
};

/** Selects configuration 0 and, with two or more interfaces, interfaces 1 and 2 at alternate
    setting 1 (else interface 0 at alternate setting 0). Any failure on the way leaves a device
    without audio interfaces. */
UsbConfigurationResult configureDevice (UsbDevice& device);

} // namespace tz
