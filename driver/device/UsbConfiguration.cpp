/*
 * Reads a device's identity and brings it into its streaming configuration over standard USB
 * requests. DriverDevice::start() asks for the identity first and configures only if that
 * succeeded. Configuring validates the descriptors before it changes any device state, then sets
 * the configuration, selects the streaming settings and collects the pipe addresses. A failure on
 * the way yields a result without audio interfaces, which the caller treats as a control-only
 * device.
 */
#include "driver/device/UsbConfiguration.h"

#include "driver/usb/UsbDescriptors.h"
#include "protocol/ControlPacket.h"

#include <array>
#include <vector>

namespace tz
{

namespace
{
constexpr std::chrono::milliseconds descriptorTimeout{5000};
constexpr size_t maxStringBytes = 254;

/** GET_DESCRIPTOR into `data`; the bytes that arrived, or nothing on failure. */
std::optional<std::span<const uint8_t>> getDescriptor (UsbDevice& device, uint8_t type, uint8_t index,
                                                       uint16_t language, std::span<uint8_t> data)
{
    // The value field holds the type in the high byte and the index in the low one: string
    // descriptor (3) number 2 gives 0x0302.
    const ControlSetup setup{usb::directionIn | usb::typeStandard | usb::recipientDevice, usb::requestGetDescriptor,
                             uint16_t ((type << 8) | index), language};
    uint32_t transferred = 0;
    if (!ctl::isSuccess (device.controlTransfer (setup, data, descriptorTimeout, transferred)))
        return std::nullopt;
    // The clamp keeps first() within the buffer, whatever count the transfer reports.
    return data.first (std::min<size_t> (transferred, data.size()));
}
} // namespace

std::optional<DeviceIdentity> readDeviceIdentity (UsbDevice& device)
{
    std::array<uint8_t, usb::device_descriptor::length> bytes{};
    const auto read = getDescriptor (device, usb::descriptorDevice, 0, 0, bytes);
    const auto descriptor = read ? usb::parseDeviceDescriptor (*read) : std::nullopt;
    if (!descriptor)
        return std::nullopt;

    DeviceIdentity identity{descriptor->vendorId, descriptor->productId, 0};

    // Index 0 means the device has no product string. A failed string read is no error either: the
    // variant just stays 0.
    if (descriptor->productString != 0)
    {
        std::array<uint8_t, maxStringBytes> text{};
        if (const auto product =
                getDescriptor (device, usb::descriptorString, descriptor->productString, usb::languageEnglishUs, text))
            if (usb::decodeStringDescriptor (*product).starts_with (secondModelName))
                identity.variant = 2;
    }
    return identity;
}

UsbConfigurationResult configureDevice (UsbDevice& device)
{
    UsbConfigurationResult none;

    // The configuration is read twice: the header alone first, for its total length, then the
    // whole block in a buffer of that size, capped at maxConfigurationBytes.
    std::array<uint8_t, usb::configuration_descriptor::length> header{};
    const auto headerRead = getDescriptor (device, usb::descriptorConfiguration, 0, 0, header);
    const auto total = headerRead ? usb::configurationTotalLength (*headerRead) : std::nullopt;
    if (!total)
        return none;

    std::vector<uint8_t> whole (std::min<size_t> (*total, usb::maxConfigurationBytes));
    const auto wholeRead = getDescriptor (device, usb::descriptorConfiguration, 0, 0, whole);
    const auto configuration = wholeRead ? usb::parseConfiguration (*wholeRead) : std::nullopt;
    if (!configuration || configuration->truncated)
        return none;

    // Every interface the configuration announces must be there at alternate setting 0.
    int found = 0;
    // Interface numbers may have gaps: with 0, 2 and 3 announced as three, the loop ends after 3.
    // The counter is an int because a uint8_t would wrap at 255 and never end.
    for (int number = 0; number <= 255 && found < configuration->numInterfaces; ++number)
        if (configuration->find (uint8_t (number), 0) != nullptr)
            ++found;
    if (found < configuration->numInterfaces || found == 0)
        return none;

    if (!ctl::isSuccess (device.setConfiguration (configuration->configurationValue)))
        return none;

    if (configuration->numInterfaces < 2)
    {
        device.selectInterface (0, 0);
        return none;
    }

    UsbConfigurationResult result;
    for (const uint8_t number : {uint8_t (1), uint8_t (2)})
    {
        const auto* streaming = configuration->find (number, 1);
        if (streaming == nullptr || !ctl::isSuccess (device.selectInterface (number, 1)))
            return none;

        for (size_t e = 0; e < streaming->endpointCount; ++e)
        {
            // The direction bit picks the pipe; a later endpoint of the same direction replaces an
            // earlier one.
            const auto& endpoint = streaming->endpoints[e];
            (endpoint.isIn() ? result.capturePipe : result.playbackPipe) = endpoint.address;
            device.resetPipe (endpoint.address);
        }
    }

    // 0 can stand for "no pipe" since endpoint 0 is the control endpoint; both directions are
    // needed.
    result.hasAudioInterfaces = result.capturePipe != 0 && result.playbackPipe != 0;
    return result;
}

} // namespace tz
