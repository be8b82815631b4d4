// Which of a USB device's interfaces the driver streams on, read from its configuration: our
// own models by their IDs, and (when asked for) any class-compliant USB Audio Class 1.0 device
// with a 16-bit stereo playback alternate setting and a 16-bit mono or stereo capture one.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct libusb_config_descriptor;

namespace tz
{

/** The IDs the driver matches: both of our models answer to them (the second one is told
    apart later by its product string). */
constexpr uint16_t ownModelVendorId = 0x3206;
constexpr uint16_t ownModelProductId = 0x6002;

/** One streaming direction: the interface, the alternate setting with the wanted format and
    its isochronous endpoint. */
struct Uac1Stream
{
    uint8_t interfaceNumber = 0;
    uint8_t alternateSetting = 0;
    uint8_t endpoint = 0;
    uint16_t maxPacketBytes = 0; // wMaxPacketSize, the extra-transaction bits removed
    uint8_t channels = 0;

    bool found() const noexcept { return endpoint != 0; }
};

struct Uac1Layout
{
    enum class Kind
    {
        notUsable,     // see `whyNot`
        ownModel,      // our IDs
        classCompliant // another maker's UAC1 device, accepted with --any-uac1
    };

    Kind kind = Kind::notUsable;
    Uac1Stream playback, capture;
    std::string whyNot;

    bool usable() const noexcept { return kind != Kind::notUsable; }
};

/** The layout of a device with these IDs and this configuration. Another maker's device is
    usable only with `anyUac1`; ours needs the same two streaming formats. */
Uac1Layout findUac1Layout (uint16_t vendorId, uint16_t productId, const libusb_config_descriptor& config, bool anyUac1);

/** The channels of one alternate setting's 16-bit PCM format, read from its class-specific
    descriptors (the bytes libusb leaves in `extra`); 0 for any other format. */
uint8_t pcm16Channels (std::span<const uint8_t> classSpecific) noexcept;

const char* kindName (Uac1Layout::Kind kind) noexcept;

} // namespace tz
