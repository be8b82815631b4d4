/*
 * Carries out the passthrough commands of one device by branching on the dword at offset 0 of the
 * request. Branches that use a buffer check its length first, so a short request changes nothing.
 * The routing commands copy straight to or from the device's matrix, while a control transfer is
 * validated, staged in a local buffer and handed to sendVendorOrClassRequest. Nothing here takes a
 * lock of its own.
 */
#include "driver/control/PassthroughRequests.h"

#include "driver/control/RequestLengths.h"
#include "driver/control/UsbControlRequests.h"

#include <array>
#include <cstring>

namespace tz
{

namespace pt = ctl::passthrough;

namespace
{
// Covers the fixed fields up to the end of the direction dword; the data stage is checked apart,
// because its size comes from the request.
constexpr size_t controlTransferFieldBytes = pt::directionOffset + 4;
constexpr size_t routingSetBytes = pt::routingSetDataOffset + pt::routingBytes;
} // namespace

PassthroughRequests::PassthroughRequests (DeviceContext& d) : device (d) {}

int32_t PassthroughRequests::handle (IoRequest& request)
{
    // The command dword must be present, since requestField would turn a missing one into command
    // 0.
    if (const auto status = checkLengths (request, 4, 0); status != ctl::StatusSuccess)
        return status;

    switch (requestField (request, 0))
    {
    case ctl::EndpointRead:
        if (const auto status = checkLengths (request, 4, pt::endpointReplyBytes); status != ctl::StatusSuccess)
            return status;
        return ctl::StatusInsufficientResources; // no control IN pipe
    case ctl::EndpointWrite:
        if (const auto status = checkLengths (request, 4, pt::endpointMessageBytes); status != ctl::StatusSuccess)
            return status;
        return ctl::StatusInsufficientResources; // no control OUT pipe
    case 23:
    case 24:
        return ctl::StatusSuccess;
    case ctl::EndpointsPresent:
        if (const auto status = checkLengths (request, 4, 4); status != ctl::StatusSuccess)
            return status;
        ctl::writeI32 (request.output(), 0, 0);
        return ctl::StatusSuccess;
    case ctl::ControlTransfer:
        return controlTransfer (request);
    case ctl::RoutingGet:
        if (const auto status = checkLengths (request, 4, pt::routingBytes); status != ctl::StatusSuccess)
            return status;
        device.routingMatrix.copyOut (request.output());
        return ctl::StatusSuccess;
    case ctl::RoutingSet:
        if (const auto status = checkLengths (request, routingSetBytes, 0); status != ctl::StatusSuccess)
            return status;
        device.routingMatrix.copyIn (request.input().subspan (pt::routingSetDataOffset, pt::routingBytes));
        return ctl::StatusSuccess;
    default:
        return ctl::StatusUnsuccessful;
    }
}

int32_t PassthroughRequests::controlTransfer (IoRequest& request)
{
    if (const auto status = checkLengths (request, controlTransferFieldBytes, 0); status != ctl::StatusSuccess)
        return status;

    const int32_t length = requestField (request, pt::lengthOffset);
    // Only the low byte decides: 1 means device to host, but 256 leaves 0 and means host to
    // device.
    const bool deviceToHost = (requestField (request, pt::directionOffset) & 0xff) != 0;
    if (length < 0 || length > pt::maxDataStage)
        return ctl::StatusInvalidParameter;
    // Runs after the range check, so the cast cannot turn a negative length into a huge size. With
    // length 8 the input must reach 8 bytes past dataOffset.
    if (!deviceToHost)
        if (const auto status = checkLengths (request, pt::dataOffset + size_t (length), 0);
            status != ctl::StatusSuccess)
            return status;

    auto* usbDevice = device.usb.device;
    if (usbDevice == nullptr)
        return ctl::StatusDeviceNotConnected;

    // Host-to-device data comes from the request; received data is discarded.
    std::array<uint8_t, pt::maxDataStage> data{};
    if (!deviceToHost)
        std::memcpy (data.data(), request.input().data() + pt::dataOffset, size_t (length));

    uint32_t transferred = 0;
    // The casts keep the low 8 or 16 bits, so a value field of 65537 is sent as 1.
    return sendVendorOrClassRequest (
        *usbDevice, uint8_t (requestField (request, pt::urbFunctionOffset)),
        uint8_t (requestField (request, pt::requestOffset)), uint16_t (requestField (request, pt::valueOffset)),
        uint16_t (requestField (request, pt::indexOffset)), deviceToHost, std::span (data).first (size_t (length)),
        control_request::transferTimeout, transferred);
}

} // namespace tz
