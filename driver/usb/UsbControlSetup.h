// The setup stage of a control transfer and how the driver's URB function codes (as carried
// by the control packets) map onto request types.
#pragma once

#include <cstdint>
#include <optional>

namespace tz
{

struct ControlSetup
{
    uint8_t requestType = 0; // bmRequestType
    uint8_t request = 0;     // bRequest
    uint16_t value = 0;      // wValue
    uint16_t index = 0;      // wIndex

    bool isDeviceToHost() const noexcept { return (requestType & 0x80) != 0; }
};

namespace usb
{
// bmRequestType parts.
constexpr uint8_t directionIn = 0x80;
constexpr uint8_t typeStandard = 0x00;
constexpr uint8_t typeClass = 0x20;
constexpr uint8_t typeVendor = 0x40;
constexpr uint8_t recipientDevice = 0x00;
constexpr uint8_t recipientInterface = 0x01;
constexpr uint8_t recipientEndpoint = 0x02;
constexpr uint8_t recipientOther = 0x03;

// Standard requests.
constexpr uint8_t requestGetStatus = 0x00;
constexpr uint8_t requestGetDescriptor = 0x06;
constexpr uint8_t requestGetConfiguration = 0x08;
constexpr uint8_t requestSetConfiguration = 0x09;
constexpr uint8_t requestSetInterface = 0x0B;

// Audio class requests and controls.
constexpr uint8_t audioSetCur = 0x01;
constexpr uint8_t audioGetCur = 0x81;
constexpr uint16_t samplingFrequencyControl = 0x0100;

// URB function codes of vendor and class requests.
constexpr uint8_t urbVendorDevice = 0x17;
constexpr uint8_t urbVendorInterface = 0x18;
constexpr uint8_t urbVendorEndpoint = 0x19;
constexpr uint8_t urbClassDevice = 0x1A;
constexpr uint8_t urbClassInterface = 0x1B;
constexpr uint8_t urbClassEndpoint = 0x1C;
constexpr uint8_t urbClassOther = 0x1F;
constexpr uint8_t urbVendorOther = 0x20;

/** The setup for a vendor or class request given by URB function code; nothing for a
    code that names no such request. */
inline std::optional<ControlSetup> setupForUrbFunction (uint8_t urbFunction, uint8_t request, uint16_t value,
                                                        uint16_t index, bool deviceToHost) noexcept
{
    uint8_t type = 0;
    switch (urbFunction)
    {
    case urbVendorDevice:
        type = typeVendor | recipientDevice;
        break;
    case urbVendorInterface:
        type = typeVendor | recipientInterface;
        break;
    case urbVendorEndpoint:
        type = typeVendor | recipientEndpoint;
        break;
    case urbVendorOther:
        type = typeVendor | recipientOther;
        break;
    case urbClassDevice:
        type = typeClass | recipientDevice;
        break;
    case urbClassInterface:
        type = typeClass | recipientInterface;
        break;
    case urbClassEndpoint:
        type = typeClass | recipientEndpoint;
        break;
    case urbClassOther:
        type = typeClass | recipientOther;
        break;
    default:
        return std::nullopt;
    }
    return ControlSetup{uint8_t (type | (deviceToHost ? directionIn : 0)), request, value, index};
}
} // namespace usb

} // namespace tz
