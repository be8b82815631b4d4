// IOCTL_USB_PASSTHROUGH: the two 8-byte control pipes (which no step of start-up fills, so
// their commands fail), vendor and class control transfers, and the routing matrix.
#pragma once

#include "driver/core/DeviceContext.h"
#include "driver/kernel/IoRequest.h"

namespace tz
{

class PassthroughRequests
{
public:
    explicit PassthroughRequests (DeviceContext& device);

    int32_t handle (IoRequest& request);

private:
    int32_t controlTransfer (IoRequest& request);

    DeviceContext& device;
};

} // namespace tz
