/*
 * Polls a run folder until a control channel to the device opens, then sends settings requests
 * over it and decodes the replies into plain structs. Without a channel, a request gives a failure
 * status or zeros.
 */
#include "HostControl.h"

#include "WaitUntil.h"
#include "device/DeviceDiscovery.h"

namespace zeltest
{

HostControl::HostControl (const std::filesystem::path& runFolder, int seconds)
{
    // Each try looks the device up afresh and overwrites `channel`, so a host that starts late is
    // still found; if the last try fails, `channel` is null.
    waitUntil (
        [&]
        {
            const auto path = zel::findDeviceInterface (runFolder);
            const auto controlPath = path ? zel::buildControlPath (*path) : std::nullopt;
            channel = controlPath ? zel::openControlChannel (*controlPath, zel::ChannelFlavour::plain) : nullptr;
            return channel != nullptr;
        },
        seconds);
}

int32_t HostControl::settingsSet (ctl::SettingsSubCode subCode, int32_t value, int32_t second)
{
    ctl::SettingsPacket reply{};
    return channel != nullptr
               ? channel->request (ctl::IoctlDeviceSettings, ctl::makeSettingsSet (subCode, value, second), reply)
               : zel::ControlChannel::channelDownStatus;
}

// A missing channel and a failed status both give false, so callers decode `reply` only after a
// success.
bool HostControl::get (ctl::SettingsSubCode subCode, ctl::SettingsPacket& reply)
{
    return channel != nullptr &&
           ctl::isSuccess (channel->request (ctl::IoctlDeviceSettings, ctl::makeSettingsGet (subCode), reply));
}

ctl::DeviceInfo HostControl::deviceInfo()
{
    ctl::SettingsPacket reply{};
    return get (ctl::GetDeviceInfo, reply) ? ctl::decodeDeviceInfo (reply) : ctl::DeviceInfo{};
}

ctl::MixerState HostControl::mixerState()
{
    ctl::SettingsPacket reply{};
    return get (ctl::GetMixerState, reply) ? ctl::decodeMixerState (reply) : ctl::MixerState{};
}

} // namespace zeltest
