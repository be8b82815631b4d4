// Finding the device and opening the driver's control filter. Both owners of a channel (the
// device object and the ASIO driver) run the same search and path rule and differ only in the
// flavour they open.
//
// On Linux the driver publishes each device as a folder in the run folder (see
// protocol/ChannelFrame.h); its device interfaces are sockets in that folder.
#pragma once

#include "device/ControlChannel.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zel
{

/** The run folder this process looks in ($TOLVAR_ZEL_RUN_DIR, else $XDG_RUNTIME_DIR/tolvar-zel,
    else /tmp/tolvar-zel-<uid>). */
std::filesystem::path defaultRunFolder();

/** The path of a device interface of the first device (sub-folders in sorted order) whose
    service file names the driver's service, ignoring case: that device's first socket in sorted
    order. Every interface of the device leads to the same control path. Nothing when no device
    matches, when the matching device has no socket, or when a device met before the match has
    a service file that cannot be read (that ends the search). */
std::optional<std::string> findDeviceInterface();
std::optional<std::string> findDeviceInterface (const std::filesystem::path& runFolder);

/** Everything of the device path up to its last separator, then "xmosctl": the control filter
    of the same device. Nothing when the result would be longer than 1023 bytes. */
std::optional<std::string> buildControlPath (std::string_view devicePath);

/** Opens the control filter at `controlPath`; nullptr when it does not open. */
std::unique_ptr<ControlChannel> openControlChannel (const std::string& controlPath, ChannelFlavour flavour);

} // namespace zel
