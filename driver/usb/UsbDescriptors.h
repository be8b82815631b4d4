// USB descriptors: the layouts the driver reads (named offsets) and a bounded parser. Device
// data is not trusted: every descriptor's bLength is checked against what is left of the
// buffer, and a configuration's wTotalLength against the bytes actually read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tz::usb
{

constexpr uint8_t descriptorDevice = 1;
constexpr uint8_t descriptorConfiguration = 2;
constexpr uint8_t descriptorString = 3;
constexpr uint8_t descriptorInterface = 4;
constexpr uint8_t descriptorEndpoint = 5;
constexpr uint8_t descriptorClassInterface = 0x24;
constexpr uint8_t descriptorClassEndpoint = 0x25;

constexpr uint16_t languageEnglishUs = 0x0409;

/** The most the driver ever reads of a configuration. */
constexpr size_t maxConfigurationBytes = 4096;

namespace device_descriptor
{
constexpr size_t length = 18;
constexpr size_t bLength = 0;
constexpr size_t bDescriptorType = 1;
constexpr size_t idVendor = 8;
constexpr size_t idProduct = 10;
constexpr size_t iManufacturer = 14;
constexpr size_t iProduct = 15;
constexpr size_t bNumConfigurations = 17;
} // namespace device_descriptor

namespace configuration_descriptor
{
constexpr size_t length = 9;
constexpr size_t wTotalLength = 2;
constexpr size_t bNumInterfaces = 4;
constexpr size_t bConfigurationValue = 5;
} // namespace configuration_descriptor

namespace interface_descriptor
{
constexpr size_t length = 9;
constexpr size_t bInterfaceNumber = 2;
constexpr size_t bAlternateSetting = 3;
constexpr size_t bNumEndpoints = 4;
constexpr size_t bInterfaceClass = 5;
constexpr size_t bInterfaceSubClass = 6;
} // namespace interface_descriptor

namespace endpoint_descriptor
{
constexpr size_t length = 7; // audio-class endpoints add bRefresh and bSynchAddress (9)
constexpr size_t bEndpointAddress = 2;
constexpr size_t bmAttributes = 3;
constexpr size_t wMaxPacketSize = 4;
constexpr size_t bInterval = 6;
} // namespace endpoint_descriptor

struct DeviceDescriptor
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t manufacturerString = 0;
    uint8_t productString = 0;
};

struct EndpointInfo
{
    uint8_t address = 0;
    uint8_t attributes = 0;
    uint16_t maxPacketSize = 0;
    uint8_t interval = 0;

    bool isIn() const noexcept { return (address & 0x80) != 0; }
    bool isIsochronous() const noexcept { return (attributes & 0x03) == 0x01; }
};

struct InterfaceInfo
{
    static constexpr size_t maxEndpoints = 4;

    uint8_t number = 0;
    uint8_t alternateSetting = 0;
    uint8_t numEndpoints = 0; // as declared
    uint8_t interfaceClass = 0;
    uint8_t interfaceSubClass = 0;
    std::array<EndpointInfo, maxEndpoints> endpoints{};
    size_t endpointCount = 0; // as found, at most maxEndpoints
};

struct ConfigurationInfo
{
    uint8_t numInterfaces = 0;
    uint8_t configurationValue = 0;
    uint16_t totalLength = 0;
    std::vector<InterfaceInfo> interfaces; // every alternate setting, in descriptor order
    bool truncated = false;                // the descriptors ran past the bytes read

    /** The descriptor of an interface's alternate setting, if present. */
    const InterfaceInfo* find (uint8_t number, uint8_t alternateSetting) const noexcept;
};

std::optional<DeviceDescriptor> parseDeviceDescriptor (std::span<const uint8_t> bytes) noexcept;

/** The wTotalLength a configuration header announces, or nothing if the header is not one. */
std::optional<uint16_t> configurationTotalLength (std::span<const uint8_t> header) noexcept;

/** Nothing if the bytes do not begin with a configuration descriptor. */
std::optional<ConfigurationInfo> parseConfiguration (std::span<const uint8_t> bytes);

/** A string descriptor's text; characters outside ASCII become '?'. */
std::string decodeStringDescriptor (std::span<const uint8_t> bytes);

} // namespace tz::usb
