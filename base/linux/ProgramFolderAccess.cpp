// Whether a folder may be written, by its permission bits as much as by the system's say.
#include "base/ProgramFolder.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel
{

namespace ProgramFolder
{

namespace
{
bool inGroup (gid_t group)
{
    if (group == ::getegid())
        return true;

    const auto count = ::getgroups (0, nullptr);
    if (count <= 0)
        return false;

    std::vector<gid_t> groups ((size_t)count);
    const auto filled = ::getgroups (count, groups.data());
    for (int i = 0; i < filled; ++i)
        if (groups[(size_t)i] == group)
            return true;
    return false;
}
} // namespace

bool isWritableFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName().toRawUTF8();
    struct stat info
    {
    };
    if (::stat (path, &info) != 0 || !S_ISDIR (info.st_mode) || ::access (path, W_OK | X_OK) != 0)
        return false;

    // The class that applies, as the system would pick it for anyone but root.
    const auto bit = info.st_uid == ::geteuid() ? S_IWUSR : inGroup (info.st_gid) ? S_IWGRP : S_IWOTH;
    return (info.st_mode & bit) != 0;
}

} // namespace ProgramFolder

} // namespace zel
