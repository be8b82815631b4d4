// Where the running executable is, from the kernel; whether a folder may be written, by its
// permission bits as much as by the system's say.
#include "base/ProgramFolder.h"

#include <iostream>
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

/** The target of /proc/self/exe; empty when it cannot be read. */
juce::String readOwnExecutableLink()
{
    std::vector<char> buffer (4096);
    for (;;)
    {
        const auto length = ::readlink ("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0)
            return {};
        if ((size_t)length < buffer.size())
            return juce::String::fromUTF8 (buffer.data(), (int)length);
        buffer.resize (buffer.size() * 2);
    }
}
} // namespace

juce::File executable()
{
    static const juce::File file = []
    {
        // The kernel's link names the file it runs. The framework's own answer joins the name
        // the program was started by to the working folder, which for a bare name found
        // through PATH is a file that does not exist.
        auto path = readOwnExecutableLink();

        // An installation replaced while the program runs: the folder is still the right one.
        const juce::String replaced (" (deleted)");
        if (path.endsWith (replaced) && !juce::File (path).exists())
            path = path.dropLastCharacters (replaced.length());

        if (juce::File::isAbsolutePath (path))
            return juce::File (path);

        const auto guess = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        std::cerr << "ZEL Audio: /proc/self/exe cannot be read; taking the program's folder to be "
                  << guess.getParentDirectory().getFullPathName() << std::endl;
        return guess;
    }();

    return file;
}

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
