/*
 * Turns raw descriptor bytes into small structs and text. Each parser checks the size and the type
 * byte before it reads a field, so a short or foreign buffer gives nothing, or an empty string,
 * instead of a read out of bounds. The configuration parser takes its header check from
 * configurationTotalLength, then steps from descriptor to descriptor by length byte and attaches
 * endpoints to the interface that came before them. No state is kept between calls.
 */
#include "driver/usb/UsbDescriptors.h"

#include <algorithm>

namespace tz::usb
{
namespace
{
// USB sends 16-bit fields low byte first: the bytes 34 12 give 0x1234. The caller must have
// checked that offset + 1 lies inside the span.
uint16_t read16 (std::span<const uint8_t> b, size_t offset) noexcept
{
    return uint16_t (b[offset] | (b[offset + 1] << 8));
}
} // namespace

const InterfaceInfo* ConfigurationInfo::find (uint8_t number, uint8_t alternateSetting) const noexcept
{
    for (const auto& i : interfaces)
        if (i.number == number && i.alternateSetting == alternateSetting)
            return &i;
    return nullptr;
}

std::optional<DeviceDescriptor> parseDeviceDescriptor (std::span<const uint8_t> b) noexcept
{
    // The size test must come first: it is what allows the two reads after it.
    if (b.size() < device_descriptor::length || b[device_descriptor::bLength] < device_descriptor::length ||
        b[device_descriptor::bDescriptorType] != descriptorDevice)
        return std::nullopt;

    return DeviceDescriptor{read16 (b, device_descriptor::idVendor), read16 (b, device_descriptor::idProduct),
                            b[device_descriptor::iManufacturer], b[device_descriptor::iProduct]};
}

std::optional<uint16_t> configurationTotalLength (std::span<const uint8_t> b) noexcept
{
    if (b.size() < configuration_descriptor::length || b[0] < configuration_descriptor::length ||
        b[1] != descriptorConfiguration)
        return std::nullopt;
    return read16 (b, configuration_descriptor::wTotalLength);
}

std::optional<ConfigurationInfo> parseConfiguration (std::span<const uint8_t> bytes)
{
    // A value here also proves that the nine header bytes are present, so the fixed offsets below
    // can be read without another check.
    const auto total = configurationTotalLength (bytes);
    if (!total || *total < configuration_descriptor::length)
        return std::nullopt;

    ConfigurationInfo config;
    config.totalLength = *total;
    config.numInterfaces = bytes[configuration_descriptor::bNumInterfaces];
    config.configurationValue = bytes[configuration_descriptor::bConfigurationValue];

    // Never read past what arrived, whatever wTotalLength claims.
    const size_t end = std::min<size_t> ({*total, bytes.size(), maxConfigurationBytes});
    config.truncated = *total > end;

    InterfaceInfo* current = nullptr;
    // The walk starts behind the header, at the header's own length, which was checked to be at
    // least 9.
    size_t at = bytes[0];
    while (at < end)
    {
        const size_t length = bytes[at];
        // A length of 0 would keep the loop in place for ever, and below 2 there is no type byte.
        // With end 40 and at 36, a length of 9 exceeds the 4 bytes left, so the walk stops and
        // keeps what it has found.
        if (length < 2 || length > end - at)
        {
            config.truncated = true;
            break;
        }

        const auto d = bytes.subspan (at, length);
        const uint8_t type = d[1];

        if (type == descriptorInterface && length >= interface_descriptor::length)
        {
            InterfaceInfo info;
            info.number = d[interface_descriptor::bInterfaceNumber];
            info.alternateSetting = d[interface_descriptor::bAlternateSetting];
            info.numEndpoints = d[interface_descriptor::bNumEndpoints];
            info.interfaceClass = d[interface_descriptor::bInterfaceClass];
            info.interfaceSubClass = d[interface_descriptor::bInterfaceSubClass];
            config.interfaces.push_back (info);
            // push_back may move the vector's elements, so the pointer is taken anew after each
            // one.
            current = &config.interfaces.back();
        }
        else if (type == descriptorEndpoint && length >= endpoint_descriptor::length && current != nullptr &&
                 current->endpointCount < InterfaceInfo::maxEndpoints)
        {
            // Endpoints past maxEndpoints are dropped, so endpointCount can be lower than the
            // declared numEndpoints.
            current->endpoints[current->endpointCount++] = {
                d[endpoint_descriptor::bEndpointAddress], d[endpoint_descriptor::bmAttributes],
                read16 (d, endpoint_descriptor::wMaxPacketSize), d[endpoint_descriptor::bInterval]};
        }

        // Descriptors of other types, such as the class-specific ones, are stepped over here.
        at += length;
    }

    return config;
}

std::string decodeStringDescriptor (std::span<const uint8_t> bytes)
{
    std::string text;
    if (bytes.size() < 2 || bytes[1] != descriptorString)
        return text;

    const size_t end = std::min<size_t> (bytes[0], bytes.size());
    // The text is in 16-bit units after the two header bytes, and an odd last byte is ignored. The
    // bytes 06 03 41 00 E9 00 give "A?".
    for (size_t i = 2; i + 1 < end; i += 2)
    {
        const uint16_t unit = read16 (bytes, i);
        text.push_back (unit < 0x80 ? char (unit) : '?');
    }
    return text;
}

} // namespace tz::usb
