// The stream format of a device: its sample rate, the ASIO buffer the program's stream uses
// and the USB buffer (isochronous packets per transfer). This is the one place that says which
// values each may take and what a device starts with; DeviceContext::applyStreamFormat is the
// one place that hands a format to every part of the driver that keeps a copy.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace tz
{

struct StreamFormat
{
    int32_t rate = 0;       // Hz
    int32_t asioBuffer = 0; // frames per ASIO buffer
    int32_t usbBuffer = 0;  // isochronous packets per transfer

    bool operator== (const StreamFormat&) const = default;

    static constexpr std::array<int32_t, 3> rates{44100, 48000, 96000};
    static constexpr std::array<int32_t, 5> asioBuffers{32, 64, 128, 256, 512};
    static constexpr int32_t minUsbBuffer = 1;
    static constexpr int32_t maxUsbBuffer = 8;

    static constexpr bool isValidRate (int32_t v) noexcept
    {
        return std::find (rates.begin(), rates.end(), v) != rates.end();
    }
    static constexpr bool isValidAsioBuffer (int32_t v) noexcept
    {
        return std::find (asioBuffers.begin(), asioBuffers.end(), v) != asioBuffers.end();
    }
    static constexpr bool isValidUsbBuffer (int32_t v) noexcept { return v >= minUsbBuffer && v <= maxUsbBuffer; }

    /** What a device has from Add until its first Start loads the stored settings. */
    static constexpr StreamFormat whenAdded() noexcept { return {44100, 32, 4}; }

    /** What the stored settings give where a value is missing or not accepted. */
    static constexpr StreamFormat storedDefault() noexcept { return {48000, 128, 5}; }
};

} // namespace tz
