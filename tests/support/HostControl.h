// The program's control channel to a host a test started (TolvarHost): settings as the pages
// make them, and the device's information and mixer state as it reports them.
#pragma once

#include "device/ControlChannel.h"
#include "protocol/ControlPacket.h"

#include <filesystem>
#include <memory>

namespace zeltest
{

class HostControl
{
public:
    /** Connects to the control filter of the device in `runFolder`, trying for up to `seconds`
        while the device is not there yet; isOpen() says whether it did. */
    explicit HostControl (const std::filesystem::path& runFolder, int seconds = 10);

    bool isOpen() const { return channel != nullptr; }

    /** The request's status (ControlChannel::channelDownStatus when not connected). */
    int32_t settingsSet (ctl::SettingsSubCode subCode, int32_t value, int32_t second = 0);

    /** What the device reports; all zero when the request fails. */
    ctl::DeviceInfo deviceInfo();
    ctl::MixerState mixerState();

private:
    bool get (ctl::SettingsSubCode subCode, ctl::SettingsPacket& reply);

    std::unique_ptr<zel::ControlChannel> channel;
};

} // namespace zeltest
