// The control requests the driver sends on the device's default pipe: vendor and class
// requests named by URB function code (the program's 'C' and ControlTransfer requests) and
// the audio class SET_CUR of the sampling frequency.
#pragma once

#include "driver/usb/UsbDevice.h"

#include <chrono>
#include <cstdint>
#include <span>

namespace tz
{

namespace control_request
{
/** The largest data stage a vendor or class request of the program may have. */
constexpr size_t maxDataStage = 64;

constexpr std::chrono::milliseconds vendorTimeout{1000};
constexpr std::chrono::milliseconds transferTimeout{5000};
constexpr std::chrono::milliseconds sampleRateTimeout{1000};
} // namespace control_request

/** A vendor or class request given by its URB function code. Device-to-host data lands in
    `data` (`transferred` says how much arrived); host-to-device data is taken from it.
    StatusInvalidParameter, with nothing sent, when the code names no vendor or class request
    or the data stage is longer than 64 bytes. */
int32_t sendVendorOrClassRequest (UsbDevice& device, uint8_t urbFunction, uint8_t request, uint16_t value,
                                  uint16_t index, bool deviceToHost, std::span<uint8_t> data,
                                  std::chrono::milliseconds timeout, uint32_t& transferred);

/** SET_CUR of the sampling frequency to the playback endpoint 0x01 and then the capture
    endpoint 0x81 (3 bytes, little-endian); the first failing status, else success. */
int32_t setSamplingFrequency (UsbDevice& device, int32_t rate);

} // namespace tz
