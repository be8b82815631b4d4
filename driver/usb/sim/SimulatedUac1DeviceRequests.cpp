// The simulated device's descriptors and its control requests: standard (descriptors,
// configuration, interface), audio class (sampling frequency) and the firmware's vendor requests.
#include "driver/usb/sim/SimulatedUac1Device.h"

#include "driver/usb/UsbDescriptors.h"
#include "protocol/ControlPacket.h"

#include <algorithm>
#include <cstring>

namespace tz
{
namespace
{
void put16 (std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back (uint8_t (x));
    v.push_back (uint8_t (x >> 8));
}

void put24 (std::vector<uint8_t>& v, uint32_t x)
{
    // Low byte first: 44100 (0x00AC44) goes out as 44 AC 00.
    v.push_back (uint8_t (x));
    v.push_back (uint8_t (x >> 8));
    v.push_back (uint8_t (x >> 16));
}

std::vector<uint8_t> stringDescriptor (const std::string& text)
{
    // The descriptor's length must fit its first byte: 126 characters give 2 + 252 = 254, while
    // 127 would give 256 and wrap to 0. Longer text is cut.
    const size_t chars = std::min<size_t> (text.size(), 126);
    std::vector<uint8_t> d{uint8_t (2 + 2 * chars), usb::descriptorString};
    // Each byte of the text becomes one 16-bit unit; the cast to uint8_t keeps bytes above 0x7F
    // from being sign-extended.
    for (size_t i = 0; i < chars; ++i)
        put16 (d, uint8_t (text[i]));
    return d;
}

// The shorter of the two sizes wins. A host can thus read just the first 9 bytes of the
// configuration, learn the total length from bytes 2 and 3, and ask again for the whole.
size_t copyOut (std::span<uint8_t> data, const std::vector<uint8_t>& bytes) noexcept
{
    const size_t n = std::min (data.size(), bytes.size());
    std::memcpy (data.data(), bytes.data(), n);
    return n;
}
} // namespace

// Both arrays begin with an assignment, so a second call rebuilds them instead of appending.
// Lengths known only at the end go in as zeros and are patched afterwards. The test for three
// interfaces is repeated in handleControl and selectInterfaceLocked; the three must agree, or the
// device would describe streams that it refuses.
void SimulatedUac1Device::buildDescriptors()
{
    deviceBytes = {18, usb::descriptorDevice};
    put16 (deviceBytes, 0x0200);                           // bcdUSB: high speed, for the 0.5 ms interval at 96 kHz
    deviceBytes.insert (deviceBytes.end(), {0, 0, 0, 64}); // class per interface, ep0 64 bytes
    put16 (deviceBytes, config.vendorId);
    put16 (deviceBytes, config.productId);
    put16 (deviceBytes, 0x0100);
    deviceBytes.insert (deviceBytes.end(), {1, 2, 0, 1}); // manufacturer, product, no serial, 1 config

    const bool streaming = config.interfaceCount >= 3;
    auto& d = configBytes;
    d = {9, usb::descriptorConfiguration, 0, 0, uint8_t (streaming ? 3 : 1), 1, 0, 0x80, 50};

    // Interface 0: audio control, with the class-specific header and four terminals.
    d.insert (d.end(), {9, usb::descriptorInterface, 0, 0, 0, 1, 1, 0, 0});
    const size_t headerAt = d.size();
    if (streaming)
        d.insert (d.end(), {10, usb::descriptorClassInterface, 0x01, 0x00, 0x01, 0, 0, 2, 1, 2});
    else
        d.insert (d.end(), {8, usb::descriptorClassInterface, 0x01, 0x00, 0x01, 0, 0, 0});
    if (streaming)
    {
        // USB streaming in -> speaker; microphone -> USB streaming out
        d.insert (d.end(), {12, usb::descriptorClassInterface, 0x02, 1, 0x01, 0x01, 0, 2, 0x03, 0x00, 0, 0});
        d.insert (d.end(), {9, usb::descriptorClassInterface, 0x03, 2, 0x01, 0x03, 0, 1, 0});
        d.insert (d.end(), {12, usb::descriptorClassInterface, 0x02, 3, 0x01, 0x02, 0, 2, 0x03, 0x00, 0, 0});
        d.insert (d.end(), {9, usb::descriptorClassInterface, 0x03, 4, 0x01, 0x01, 0, 3, 0});
    }
    // Counts the class-specific header and the terminals, not the interface descriptor before
    // them: 10 + 12 + 9 + 12 + 9 = 52 bytes with streaming, 8 without.
    const auto acLength = uint16_t (d.size() - headerAt);
    d[headerAt + 5] = uint8_t (acLength);
    d[headerAt + 6] = uint8_t (acLength >> 8);

    if (streaming)
    {
        // Alternate 0 has no endpoint and alternate 1 has one, so the host starts a stream by
        // selecting 1 and stops it by selecting 0; runInterval moves packets only at alternate 1.
        // The terminal is the id of the USB side of the path declared above: 1 for playback, 4 for
        // capture.
        auto streamingInterface = [&d] (uint8_t number, uint8_t terminal, uint8_t endpoint, uint8_t attributes)
        {
            d.insert (d.end(), {9, usb::descriptorInterface, number, 0, 0, 1, 2, 0, 0});
            d.insert (d.end(), {9, usb::descriptorInterface, number, 1, 1, 1, 2, 0, 0});
            d.insert (d.end(), {7, usb::descriptorClassInterface, 0x01, terminal, 1, 0x01, 0x00});
            // Two channels of two bytes, 16 bits, three discrete rates. These 8 bytes and 3 * 3
            // bytes of rates make up the 17 declared, so another rate changes both the length and
            // the count, and must also pass isStreamingRate when the host sets it.
            d.insert (d.end(), {17, usb::descriptorClassInterface, 0x02, 0x01, 2, 2, 16, 3});
            for (uint32_t rate : {44100u, 48000u, 96000u})
                put24 (d, rate);
            d.insert (d.end(), {9, usb::descriptorEndpoint, endpoint, attributes});
            put16 (d, maxPacketBytes);
            d.insert (d.end(), {1, 0, 0});
            d.insert (d.end(), {7, usb::descriptorClassEndpoint, 0x01, 0x01, 0, 0, 0});
        };
        streamingInterface (playbackInterface, 1, playbackEndpoint, 0x09); // isochronous, adaptive
        streamingInterface (captureInterface, 4, captureEndpoint, 0x05);   // isochronous, asynchronous
    }

    // Patched last, when all descriptors are in: 204 bytes with streaming, 26 without.
    d[2] = uint8_t (d.size());
    d[3] = uint8_t (d.size() >> 8);
}

//==============================================================================
int32_t SimulatedUac1Device::controlTransfer (const ControlSetup& setup, std::span<uint8_t> data,
                                              std::chrono::milliseconds, uint32_t& transferred)
{
    // Set before the early returns, so a failed request reports no data.
    transferred = 0;
    // One request leaves at most one interface and so empties at most one queue; a single queue's
    // capacity is enough.
    std::array<Completion, queueCapacity> dropped{};
    size_t droppedCount = 0;
    int32_t status = 0;
    {
        std::lock_guard lock (stateMutex);
        if (removed)
            return ctl::StatusDeviceNotConnected;
        // Checked before the request is looked at, so an injected failure changes no device state.
        if (controlFailure != 0)
            return controlFailure;

        // Selecting an interface can end queued transfers, which have to be carried out of the
        // locked block; the other requests return only data.
        if (setup.requestType == usb::recipientInterface && setup.request == usb::requestSetInterface)
            status = selectInterfaceLocked (uint8_t (setup.index), uint8_t (setup.value), dropped, droppedCount);
        else
            status = handleControl (setup, data, transferred);
    }
    // The dropped requests are already off the queue and the lock is free, so their completions
    // can call back into the device.
    for (size_t i = 0; i < droppedCount; ++i)
        dropped[i].request->complete (dropped[i].status);
    return status;
}

// Called with stateMutex held. Whatever the device does not support ends in stall, and transferred
// stays 0 unless bytes were written to data.
int32_t SimulatedUac1Device::handleControl (const ControlSetup& setup, std::span<uint8_t> data, uint32_t& transferred)
{
    constexpr int32_t stall = ctl::StatusUnsuccessful;
    const uint8_t type = setup.requestType;

    if (type == (usb::directionIn | usb::typeStandard | usb::recipientDevice))
    {
        if (setup.request == usb::requestGetConfiguration && !data.empty())
        {
            data[0] = configuration;
            transferred = 1;
            return ctl::StatusSuccess;
        }
        if (setup.request != usb::requestGetDescriptor)
            return stall;

        // The high byte of wValue is the descriptor type and the low byte its index: 0x0302 asks
        // for string 2, the product name.
        const uint8_t kind = uint8_t (setup.value >> 8), index = uint8_t (setup.value);
        if (kind == usb::descriptorDevice)
            transferred = uint32_t (copyOut (data, deviceBytes));
        else if (kind == usb::descriptorConfiguration && index == 0)
            transferred = uint32_t (copyOut (data, configBytes));
        else if (kind == usb::descriptorString && index == 0)
            transferred = uint32_t (copyOut (data, {4, usb::descriptorString, 0x09, 0x04}));
        else if (kind == usb::descriptorString && index == 1)
            transferred = uint32_t (copyOut (data, stringDescriptor (config.manufacturer)));
        else if (kind == usb::descriptorString && index == 2)
            transferred = uint32_t (copyOut (data, stringDescriptor (config.product)));
        else
            return stall;
        return ctl::StatusSuccess;
    }

    if (type == (usb::typeStandard | usb::recipientDevice) && setup.request == usb::requestSetConfiguration)
    {
        // There is one configuration. Value 0 takes the device back to unconfigured, where
        // selectInterfaceLocked refuses every interface.
        if (setup.value > 1)
            return stall;
        configuration = uint8_t (setup.value);
        // Both streams fall back to alternate 0 and stand still until the host selects alternate 1
        // again.
        alternates = {};
        return ctl::StatusSuccess;
    }

    // The direction bit is masked off so that setting and reading the rate both match; each branch
    // below then checks the direction itself.
    const bool toEndpoint = (type & 0x7F) == (usb::typeClass | usb::recipientEndpoint);
    const uint8_t endpoint = uint8_t (setup.index);
    const bool knownEndpoint =
        config.interfaceCount >= 3 && (endpoint == playbackEndpoint || endpoint == captureEndpoint);

    if (toEndpoint && setup.value == usb::samplingFrequencyControl && knownEndpoint)
    {
        if (setup.request == usb::audioSetCur && !setup.isDeviceToHost())
        {
            if (data.size() < 3)
                return stall;
            // Three bytes, low byte first: 80 BB 00 is 0xBB80, or 48000.
            const int32_t rate = int32_t (data[0] | (data[1] << 8) | (data[2] << 16));
            if (!isStreamingRate (rate))
                return stall;
            if (endpoint == captureEndpoint)
            {
                inRate = rate;
                // frameCountForInterval counts from this index, so a new rate starts its packet
                // pattern afresh: at 44.1 kHz nine intervals of 44 frames, then one of 45.
                intervalIndex = 0;
            }
            else
            {
                // Does not pace playback: runInterval takes the size of each OUT packet from the
                // transfer.
                outRate = rate;
            }
            return ctl::StatusSuccess;
        }
        if (setup.request == usb::audioGetCur && setup.isDeviceToHost() && data.size() >= 3)
        {
            const int32_t rate = endpoint == captureEndpoint ? inRate : outRate;
            data[0] = uint8_t (rate);
            data[1] = uint8_t (rate >> 8);
            data[2] = uint8_t (rate >> 16);
            transferred = 3;
            return ctl::StatusSuccess;
        }
        return stall;
    }

    // The firmware's vendor requests: 0x41 switches its processing mode (wValue 1 = on) and
    // acknowledges with the value; 0x42 reports whether a device event is pending.
    if ((type & 0x7F) == (usb::typeVendor | usb::recipientDevice))
    {
        // Counted before the request is examined, so refused vendor requests count too.
        ++vendorRequests[setup.request];
        if (setup.request == ctl::settings::vendorRequestProcessingOn)
        {
            // Any value other than 1 switches processing off.
            processingOn = setup.value == 1;
            if (setup.isDeviceToHost() && !data.empty())
            {
                // The reply is the low byte of the value followed by zeros, reported as at most 4
                // bytes even when the host's buffer is larger. A request without a data stage
                // still switches the mode.
                std::fill (data.begin(), data.end(), uint8_t (0));
                data[0] = uint8_t (setup.value);
                transferred = uint32_t (std::min<size_t> (data.size(), 4));
            }
            return ctl::StatusSuccess;
        }
        if (setup.request == ctl::settings::vendorRequestDeviceEvent && setup.isDeviceToHost())
        {
            std::fill (data.begin(), data.end(), uint8_t (0));
            if (!data.empty())
                data[0] = deviceEvent ? 1 : 0;
            // Reading the event clears it, so several calls of raiseDeviceEvent between two reads
            // are reported as one.
            deviceEvent = false;
            transferred = uint32_t (std::min<size_t> (data.size(), 4));
            return ctl::StatusSuccess;
        }
    }

    return stall;
}

// Goes through controlTransfer like a host's own request, so removal and injected control failures
// apply here too. The timeout has no effect, as requests are answered at once.
int32_t SimulatedUac1Device::setConfiguration (uint8_t value)
{
    uint32_t transferred = 0;
    return controlTransfer ({usb::typeStandard | usb::recipientDevice, usb::requestSetConfiguration, value, 0}, {},
                            std::chrono::milliseconds (5000), transferred);
}

// The alternate setting travels in wValue and the interface number in wIndex, the order in which
// controlTransfer unpacks them.
int32_t SimulatedUac1Device::selectInterface (uint8_t interfaceNumber, uint8_t alternateSetting)
{
    uint32_t transferred = 0;
    return controlTransfer ({usb::recipientInterface, usb::requestSetInterface, alternateSetting, interfaceNumber}, {},
                            std::chrono::milliseconds (5000), transferred);
}

// Called with stateMutex held. It only collects the ended transfers in dropped; the caller must
// complete them after releasing the lock.
int32_t SimulatedUac1Device::selectInterfaceLocked (uint8_t number, uint8_t alternate,
                                                    std::array<Completion, queueCapacity>& dropped,
                                                    size_t& droppedCount)
{
    const bool streamingInterface =
        config.interfaceCount >= 3 && (number == playbackInterface || number == captureInterface);
    // Refuses everything while unconfigured. Interface 0 has only alternate 0, and the streaming
    // interfaces have 0 and 1. The check against the array's size must come before the write
    // below.
    if (configuration == 0 || number >= alternates.size() || (number == 0 && alternate != 0) ||
        (number != 0 && (!streamingInterface || alternate > 1)))
        return ctl::StatusUnsuccessful;

    alternates[number] = alternate;

    // Leaving the streaming setting ends the endpoint's transfers.
    if (alternate == 0)
    {
        auto& q = number == captureInterface ? inQueue : outQueue;
        while (auto* r = q.pop())
            dropped[droppedCount++] = {r, ctl::StatusCancelled};
    }
    return ctl::StatusSuccess;
}

} // namespace tz
