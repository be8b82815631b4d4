/*
 * Makes a chain of folders with mode 0700 and judges whether an open folder is private to the
 * effective user. Both functions answer with an empty string for success and a sentence for the
 * user otherwise.
 */
#include "driver/kernel/linux/PrivateFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tz
{

std::string createPrivateFolders (const std::filesystem::path& folder)
{
    // The missing folders, innermost first.
    std::vector<std::filesystem::path> missing;
    // A relative path runs out at an empty parent, while the root is its own parent and needs the
    // explicit break below.
    for (auto at = folder.lexically_normal(); !at.empty(); at = at.parent_path())
    {
        struct stat info
        {
        };
        if (::stat (at.c_str(), &info) == 0)
        {
            if (!S_ISDIR (info.st_mode))
                return at.string() + " is not a folder";
            break;
        }
        missing.push_back (at);
        if (at == at.parent_path())
            break;
    }

    // Outermost first, since mkdir makes one level at a time: for /x/a/b with only /x present, the
    // list holds b, a and this makes a, then b.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    {
        if (::mkdir (it->c_str(), 0700) == 0)
        {
            if (::chmod (it->c_str(), 0700) != 0)
                return "cannot set the mode of " + it->string() + ": " + std::strerror (errno);
        }
        else if (errno != EEXIST) // another process may have made it meanwhile
        {
            return "cannot make the folder " + it->string() + ": " + std::strerror (errno);
        }
    }
    return {};
}

std::string privateFolderProblem (int folderFd, const std::filesystem::path& shownAs)
{
    struct stat info
    {
    };
    // Asks the open descriptor, not the path, so the answer is about the very folder the caller
    // holds even if the name is changed meanwhile.
    if (::fstat (folderFd, &info) != 0 || !S_ISDIR (info.st_mode))
        return shownAs.string() + " is not a folder";

    if (info.st_uid != ::geteuid())
        return "the folder " + shownAs.string() + " belongs to user " + std::to_string (info.st_uid) +
               ", not to this user (" + std::to_string (::geteuid()) + ")";

    // One write bit for group or others is enough to refuse: 0755 passes, 0775 does not.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        char mode[8];
        std::snprintf (mode, sizeof (mode), "%04o", unsigned (info.st_mode & 07777));
        return "the folder " + shownAs.string() + " can be written by other users (mode " + mode + ")";
    }
    return {};
}

} // namespace tz
