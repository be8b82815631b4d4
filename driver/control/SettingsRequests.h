// IOCTL_DEVICE_SETTINGS: the device's settings (rate, buffers, volumes, switches), device
// information, the driver's identity and the firmware's vendor requests. Every settings
// request that carries its fields completes with success; a value out of range is ignored.
#pragma once

#include "driver/control/AsioStreamRequests.h"
#include "driver/control/DeviceOperations.h"
#include "driver/core/DeviceContext.h"
#include "driver/core/settings/StreamFormat.h"
#include "driver/kernel/IoRequest.h"
#include "driver/kernel/RegistryStore.h"

#include <array>
#include <mutex>

namespace tz
{

class SettingsRequests
{
public:
    /** The eleven values 'B' reports: the driver's version (major, minor, patch), the control
        protocol's version, the three rates, the stream's frame size, the largest read and write
        and the size of the routing matrix. */
    static constexpr std::array<int32_t, 11> identity{1, 0, 0, 1, 44100, 48000, 96000, 12, 10584, 46080, 1296};

    SettingsRequests (DeviceContext& device, RegistryStore& store, DeviceOperations& operations,
                      AsioStreamRequests& stream);

    int32_t handle (IoRequest& request);

private:
    void set (int32_t subCode, IoRequest& request);
    void get (int32_t subCode, IoRequest& request);
    void setSampleRate (int32_t rate);
    void setAsioBuffer (int32_t frames);
    void setUsbBuffer (int32_t packets);
    void commit (const StreamFormat& format);
    void setVolume (int32_t which, int32_t level);
    void vendorRequest (IoRequest& request);

    DeviceContext& device;
    RegistryStore& store;
    DeviceOperations& operations;
    AsioStreamRequests& stream;

    // Rate and buffer changes compare, commit and persist in several steps; two of them never
    // interleave.
    std::mutex changeLock;
};

static_assert (SettingsRequests::identity[4] == StreamFormat::rates[0] &&
                   SettingsRequests::identity[5] == StreamFormat::rates[1] &&
                   SettingsRequests::identity[6] == StreamFormat::rates[2],
               "the identity names the rates the driver accepts");

} // namespace tz
