/*
 * Walks a device's parsed libusb configuration and picks the first alternate setting that fits for
 * playback and for capture. Each candidate's class-specific bytes go through a descriptor parser,
 * which yields a channel count or 0, and then its endpoints are checked for type, direction and
 * packet size. The two results and the device's IDs decide the layout's kind; on failure the kind
 * stays notUsable and a reason is filled in. Nothing here opens or changes the device.
 */
#include "driver/usb/libusb/Uac1Layout.h"

#include <libusb.h>

namespace tz
{

namespace
{
// Audio class codes (USB Audio Class 1.0, appendix A).
constexpr uint8_t audioClass = 0x01;
constexpr uint8_t audioStreamingSubclass = 0x02;
constexpr uint8_t csInterface = 0x24;
constexpr uint8_t asGeneral = 0x01;
constexpr uint8_t formatType = 0x02;
constexpr uint8_t formatTypeI = 0x01;
constexpr uint16_t formatTagPcm = 0x0001;

// AS_GENERAL: bLength, bDescriptorType, bDescriptorSubtype, bTerminalLink, bDelay, wFormatTag.
constexpr size_t asGeneralFormatTag = 5;
// FORMAT_TYPE I: ..., bFormatType, bNrChannels, bSubframeSize, bBitResolution.
constexpr size_t formatTypeFormat = 3;
constexpr size_t formatTypeChannels = 4;
constexpr size_t formatTypeSubframe = 5;
constexpr size_t formatTypeResolution = 6;

/** The first alternate setting of an interface whose format fits, with its endpoint. */
Uac1Stream findStream (const libusb_interface& iface, bool in, bool monoAllowed)
{
    for (int a = 0; a < iface.num_altsetting; ++a)
    {
        const auto& alt = iface.altsetting[a];
        if (alt.bInterfaceClass != audioClass || alt.bInterfaceSubClass != audioStreamingSubclass)
            continue;

        // A negative or zero extra_length becomes an empty span, which parses as 0 channels and so
        // skips the setting.
        const auto channels = pcm16Channels ({alt.extra, size_t (alt.extra_length > 0 ? alt.extra_length : 0)});
        if (channels != 2 && !(monoAllowed && channels == 1))
            continue;

        for (int e = 0; e < alt.bNumEndpoints; ++e)
        {
            const auto& endpoint = alt.endpoint[e];
            const bool isIn = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
            const bool isochronous = (endpoint.bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS;
            // Bits 11 and 12 of wMaxPacketSize count extra transactions, so only the low 11 bits
            // are a size: 0x08C0 gives 192. A size of 0 could carry no audio.
            if (isochronous && isIn == in && (endpoint.wMaxPacketSize & 0x7ff) > 0)
                return {alt.bInterfaceNumber, alt.bAlternateSetting, endpoint.bEndpointAddress,
                        uint16_t (endpoint.wMaxPacketSize & 0x7ff), channels};
        }
    }
    // Endpoint 0 in the empty result is what found() reads as no match.
    return {};
}
} // namespace

// Both descriptors must agree: the format tag has to say PCM and the format type 16 bits in 2
// bytes. For example 07 24 01 01 01 01 00 sets pcm, and a following 24 02 descriptor with 2
// channels makes the result 2.
uint8_t pcm16Channels (std::span<const uint8_t> bytes) noexcept
{
    bool pcm = false;
    uint8_t channels = 0;
    for (size_t at = 0; at + 2 < bytes.size();)
    {
        const size_t length = bytes[at];
        // A length below 3 could stall the walk or hide the type bytes; one beyond the remaining
        // bytes would read past the end. What was parsed before it still counts.
        if (length < 3 || length > bytes.size() - at)
            break;
        const auto d = bytes.subspan (at, length);
        if (d[1] == csInterface && d[2] == asGeneral && length > asGeneralFormatTag + 1)
            pcm = (d[asGeneralFormatTag] | (d[asGeneralFormatTag + 1] << 8)) == formatTagPcm;
        else if (d[1] == csInterface && d[2] == formatType && length > formatTypeResolution &&
                 d[formatTypeFormat] == formatTypeI && d[formatTypeSubframe] == 2 && d[formatTypeResolution] == 16)
            channels = d[formatTypeChannels];
        at += length;
    }
    return pcm ? channels : 0;
}

Uac1Layout findUac1Layout (uint16_t vendorId, uint16_t productId, const libusb_config_descriptor& config, bool anyUac1)
{
    Uac1Layout layout;
    const bool own = vendorId == ownModelVendorId && productId == ownModelProductId;
    if (!own && !anyUac1)
    {
        layout.whyNot = "not one of our models (--any-uac1 accepts other USB audio devices)";
        return layout;
    }

    for (int i = 0; i < config.bNumInterfaces; ++i)
    {
        const auto& iface = config.interface[i];
        // The first match is kept, so later interfaces cannot replace it.
        if (!layout.playback.found())
            layout.playback = findStream (iface, false, false);
        if (!layout.capture.found())
            layout.capture = findStream (iface, true, true);
    }

    if (!layout.playback.found())
        layout.whyNot = "no 16-bit stereo playback on an isochronous OUT endpoint";
    else if (!layout.capture.found())
        layout.whyNot = "no 16-bit mono or stereo capture on an isochronous IN endpoint";
    else if (layout.playback.interfaceNumber == layout.capture.interfaceNumber)
        layout.whyNot = "playback and capture share one interface";
    else
        layout.kind = own ? Uac1Layout::Kind::ownModel : Uac1Layout::Kind::classCompliant;
    return layout;
}

const char* kindName (Uac1Layout::Kind kind) noexcept
{
    switch (kind)
    {
    case Uac1Layout::Kind::ownModel:
        return "our model";
    case Uac1Layout::Kind::classCompliant:
        return "class-compliant USB audio";
    case Uac1Layout::Kind::notUsable:
        break;
    }
    // Reached for notUsable and for a value outside the enum.
    return "not usable";
}

} // namespace tz
