// Discovery over the run folder: the devices are its sub-folders in sorted order, as the
// system's device enumeration lists them.
#include "device/DeviceDiscovery.h"

#include "device/linux/SocketControlChannel.h"
#include "protocol/ChannelFrame.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace zel
{

namespace frame = ctl::channel;

namespace
{
// The service name is read into a buffer of this size; a longer one counts as unreadable.
constexpr size_t serviceBufferBytes = 256;
constexpr size_t maxControlPathBytes = 1023;

std::vector<std::filesystem::path> sortedEntries (const std::filesystem::path& folder, bool wantFolders, bool& ok)
{
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    std::filesystem::directory_iterator it (folder, error);
    ok = !error;

    for (; ok && it != std::filesystem::directory_iterator(); it.increment (error))
    {
        // Symbolic links are not followed: only what the host made itself counts.
        const auto status = it->symlink_status (error);
        if (error)
            continue;
        if (wantFolders ? std::filesystem::is_directory (status) : std::filesystem::is_socket (status))
            entries.push_back (it->path());
    }

    if (error)
        ok = false;

    std::sort (entries.begin(), entries.end(),
               [] (const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    return entries;
}

std::optional<std::string> readService (const std::filesystem::path& deviceFolder)
{
    std::ifstream file (deviceFolder / std::string (frame::serviceFileName), std::ios::binary);
    if (!file)
        return std::nullopt;

    std::string text (serviceBufferBytes, '\0');
    file.read (text.data(), static_cast<std::streamsize> (text.size()));
    if (file.bad())
        return std::nullopt;

    const auto length = static_cast<size_t> (file.gcount());
    if (length >= serviceBufferBytes)
        return std::nullopt;

    text.resize (length);
    while (!text.empty() && std::isspace (static_cast<unsigned char> (text.back())))
        text.pop_back();
    return text;
}

bool sameIgnoringCase (std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(),
                                               [] (char x, char y) {
                                                   return std::tolower (static_cast<unsigned char> (x)) ==
                                                          std::tolower (static_cast<unsigned char> (y));
                                               });
}
} // namespace

std::filesystem::path defaultRunFolder()
{
    return frame::resolveRunFolder (std::getenv (std::string (frame::runFolderVariable).c_str()),
                                    std::getenv (std::string (frame::runtimeFolderVariable).c_str()), ::getuid());
}

std::optional<std::string> findDeviceInterface()
{
    return findDeviceInterface (defaultRunFolder());
}

std::optional<std::string> findDeviceInterface (const std::filesystem::path& runFolder)
{
    bool ok = false;
    for (const auto& device : sortedEntries (runFolder, true, ok))
    {
        // A device whose service cannot be read ends the search, even if a later one would match.
        const auto service = readService (device);
        if (!service)
            return std::nullopt;

        if (!sameIgnoringCase (*service, frame::serviceName))
            continue;

        // The first device that matches decides the outcome. Its first interface in sorted order
        // is taken; whichever it is, the control path built from it leads to the same device.
        bool listed = false;
        const auto interfaces = sortedEntries (device, false, listed);
        if (!listed || interfaces.empty())
            return std::nullopt;

        return interfaces.front().string();
    }

    return std::nullopt;
}

std::optional<std::string> buildControlPath (std::string_view devicePath)
{
    const auto slash = devicePath.rfind ('/');
    const auto kept = slash == std::string_view::npos ? std::string_view() : devicePath.substr (0, slash + 1);

    if (kept.size() + frame::controlInterfaceName.size() > maxControlPathBytes)
        return std::nullopt;

    return std::string (kept) + std::string (frame::controlInterfaceName);
}

std::unique_ptr<ControlChannel> openControlChannel (const std::string& controlPath, ChannelFlavour flavour)
{
    return SocketControlChannel::connect (controlPath, flavour);
}

} // namespace zel
