/*
 * Builds one vendor request and sends it through the device's settingsRequest(), ignoring both
 * result and reply, so the caller learns nothing of a failure.
 */
#include "MyDevice.h"
#include "protocol/ControlPacket.h"

namespace zel
{

void announceProcessingOn (MyDevice* device)
{
    if (device == nullptr || !device->isOpen())
        return;

    const auto request =
        ctl::makeVendorRequest (ctl::settings::urbFunctionVendorDevice, ctl::settings::vendorRequestProcessingOn, 1, 0);
    ctl::SettingsPacket reply{};
    device->settingsRequest (request.data(), (int)request.size(), reply.data(), (int)reply.size());
}

} // namespace zel
