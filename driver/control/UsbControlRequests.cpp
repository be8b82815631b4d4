/*
 * Builds control requests for the device's default pipe and passes them to its controlTransfer.
 * One function translates a URB function code into a setup packet, the other sends the sampling
 * rate to both streaming endpoints in turn.
 */
#include "driver/control/UsbControlRequests.h"

#include "protocol/ControlPacket.h"

#include <array>

namespace tz
{

int32_t sendVendorOrClassRequest (UsbDevice& device, uint8_t urbFunction, uint8_t request, uint16_t value,
                                  uint16_t index, bool deviceToHost, std::span<uint8_t> data,
                                  std::chrono::milliseconds timeout, uint32_t& transferred)
{
    // Cleared first, so a rejected request reports 0 bytes.
    transferred = 0;
    const auto setup = usb::setupForUrbFunction (urbFunction, request, value, index, deviceToHost);
    if (!setup || data.size() > control_request::maxDataStage)
        return ctl::StatusInvalidParameter;

    return device.controlTransfer (*setup, data, timeout, transferred);
}

int32_t setSamplingFrequency (UsbDevice& device, int32_t rate)
{
    for (const uint16_t endpoint : {uint16_t (0x01), uint16_t (0x81)})
    {
        // The rate 48000 is 0xBB80 and goes out as 0x80, 0xBB, 0x00.
        std::array<uint8_t, 3> frequency{uint8_t (rate), uint8_t (rate >> 8), uint8_t (rate >> 16)};
        uint32_t transferred = 0;
        const ControlSetup setup{usb::typeClass | usb::recipientEndpoint, usb::audioSetCur,
                                 usb::samplingFrequencyControl, endpoint};
        const auto status = device.controlTransfer (setup, frequency, control_request::sampleRateTimeout, transferred);
        // A refusal by 0x01 ends the loop before 0x81 is addressed.
        if (!ctl::isSuccess (status))
            return status;
    }
    return ctl::StatusSuccess;
}

} // namespace tz
