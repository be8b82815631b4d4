/*
 * Finds the driver's control filter, holds one plain channel to it and turns device calls into
 * control requests on that channel. open() runs the search, the path rule and the channel opening
 * in turn. The three request methods end in send(), which checks the arguments and maps the
 * driver's status to the result. One mutex serialises opening, closing and sending, while an
 * atomic flag mirrors whether a channel is held.
 */
#include "device/XmosDevice.h"

#include "device/DeviceDiscovery.h"
#include "protocol/ControlPacket.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zel
{

XmosDevice::XmosDevice() = default;

XmosDevice::XmosDevice (std::filesystem::path folder) : runFolder (std::move (folder)) {}

XmosDevice::~XmosDevice()
{
    close();
}

bool XmosDevice::open()
{
    std::lock_guard lock (channelLock);
    // The old channel goes before the search, so a failed reopen leaves the device closed rather
    // than on its earlier channel.
    channel.reset();
    holdsChannel = false;

    auto found = runFolder ? findDeviceInterface (*runFolder) : findDeviceInterface();
    if (!found)
        return false;

    devicePath = std::move (*found);

    const auto controlPath = buildControlPath (devicePath);
    if (!controlPath)
        return false;

    channel = openControlChannel (*controlPath, ChannelFlavour::plain);
    holdsChannel = channel != nullptr;
    return holdsChannel;
}

// Gives 1 when a channel was dropped and 0 when none was held, so the destructor can call it in
// either state.
int XmosDevice::close()
{
    std::lock_guard lock (channelLock);
    if (channel == nullptr)
        return 0;

    channel.reset();
    holdsChannel = false;
    return 1;
}

bool XmosDevice::isOpen()
{
    return holdsChannel;
}

int XmosDevice::passthroughRequest (const void* request, int requestLength, void* reply, int replyLength)
{
    return send (ctl::IoctlUsbPassthrough, request, requestLength, reply, replyLength, 0);
}

int XmosDevice::settingsRequest (const void* request, int requestLength, void* reply, int replyLength)
{
    return send (ctl::IoctlDeviceSettings, request, requestLength, reply, replyLength, 1);
}

int XmosDevice::controlTransfer (int urbFunction, int request, int value, int index, int length, void* buffer,
                                 uint8_t direction)
{
    namespace pt = ctl::passthrough;

    std::array<uint8_t, pt::controlTransferLength> packet{};
    ctl::writeI32 (packet, 0, ctl::ControlTransfer);
    ctl::writeI32 (packet, pt::urbFunctionOffset, urbFunction);
    ctl::writeI32 (packet, pt::requestOffset, request);
    ctl::writeI32 (packet, pt::valueOffset, value);
    ctl::writeI32 (packet, pt::indexOffset, index);
    ctl::writeI32 (packet, pt::lengthOffset, length);
    ctl::writeI32 (packet, pt::directionOffset, direction);

    // Only the data stage is read from the caller's buffer (at most 64 bytes): the caller's
    // buffer may be no longer than that.
    const auto dataBytes = static_cast<size_t> (std::clamp (length, 0, pt::maxDataStage));
    if (dataBytes > 0)
    {
        // A missing buffer is refused before send() runs, so it gives -2 even when no channel is
        // held.
        if (buffer == nullptr)
            return -2;
        std::memcpy (packet.data() + pt::dataOffset, buffer, dataBytes);
    }

    // The driver writes no reply for a control transfer. Our transport sends back the whole reply
    // buffer, so it is received here rather than over a caller's buffer of unknown size.
    std::array<uint8_t, pt::controlTransferLength> reply{};
    return send (ctl::IoctlUsbPassthrough, packet.data(), static_cast<int> (packet.size()), reply.data(),
                 static_cast<int> (reply.size()), 0);
}

int XmosDevice::send (uint32_t code, const void* request, int requestLength, void* reply, int replyLength,
                      int successValue)
{
    std::lock_guard lock (channelLock);
    if (channel == nullptr)
        return -1;

    // A null pointer passes only with length 0. Negative lengths must stop here, as the casts
    // below would turn -1 into a huge span.
    if (requestLength < 0 || replyLength < 0 || (request == nullptr && requestLength > 0) ||
        (reply == nullptr && replyLength > 0))
        return -2;

    const std::span<const uint8_t> input (static_cast<const uint8_t*> (request), static_cast<size_t> (requestLength));
    const std::span<uint8_t> output (static_cast<uint8_t*> (reply), static_cast<size_t> (replyLength));

    // Every failure status becomes -2, a timeout included. The channel stays held after one, so
    // isOpen() remains true until close() or open() drops it.
    return ctl::isSuccess (channel->request (code, input, output)) ? successValue : -2;
}

} // namespace zel
