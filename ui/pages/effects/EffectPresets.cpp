/*
 * Lists, addresses and deletes presets directly on the file system, keeping no state between
 * calls. Both listing functions collect the children of one folder, order them with
 * sortByCreation() and return only names. fileOf() and deleteCategory() go the other way, from a
 * name to a path, and pass it through the safe-name helpers before they use it.
 */
#include "EffectPresets.h"
#include "base/SafeNames.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace zel
{

namespace EffectPresets
{

namespace
{
// Nanoseconds since the epoch the file came to be; the modification time where the file system
// keeps no birth time (and JUCE's own creation time on Linux is the inode change time, which moves
// whenever a file inside a folder comes or goes).
int64_t creationOf (const juce::File& file)
{
    // The keyword struct is needed because the function statx has the same name; the empty braces
    // zero all fields.
    struct statx info
    {
    };
    // A link is judged by its own times, not its target's. A file that cannot be read gets 0 and
    // so sorts first.
    if (::statx (AT_FDCWD, file.getFullPathName().toRawUTF8(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) !=
        0)
        return 0;

    // The mask tells which fields the file system really filled in.
    const auto& t = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
    // Widened before multiplying to avoid overflow: 2 s and 5 ns give 2,000,000,005.
    return (int64_t)t.tv_sec * 1'000'000'000 + t.tv_nsec;
}

juce::Array<juce::File> childrenOf (const juce::File& folder, int whatToFind, const juce::String& pattern)
{
    if (!folder.isDirectory())
        return {};
    return folder.findChildFiles (whatToFind, false, pattern, juce::File::FollowSymlinks::no);
}
} // namespace

void sortByCreation (juce::Array<juce::File>& files)
{
    // Each time is read once up front, so the comparisons stay consistent during the sort even if
    // a file changes.
    std::vector<std::pair<int64_t, juce::File>> keyed;
    for (const auto& f : files)
        keyed.emplace_back (creationOf (f), f);

    std::stable_sort (keyed.begin(), keyed.end(),
                      [] (const auto& a, const auto& b)
                      {
                          if (a.first != b.first)
                              return a.first < b.first;
                          return a.second.getFileName() < b.second.getFileName();
                      });
    files.clearQuick();
    for (const auto& [time, f] : keyed)
        files.add (f);
}

juce::StringArray categoriesIn (const juce::File& effectFolder)
{
    auto folders = childrenOf (effectFolder, juce::File::findDirectories, "*");
    sortByCreation (folders);

    juce::StringArray names;
    for (const auto& f : folders)
        names.add (f.getFileName());
    return names;
}

juce::StringArray effectsIn (const juce::File& categoryFolder)
{
    juce::Array<juce::File> files;
    for (const auto& f : childrenOf (categoryFolder, juce::File::findFiles, "*"))
        if (f.getFileExtension().equalsIgnoreCase (".efx"))
            files.add (f);
    sortByCreation (files);

    juce::StringArray names;
    for (const auto& f : files)
        names.add (f.getFileNameWithoutExtension());
    return names;
}

std::optional<juce::File> fileOf (const juce::File& effectFolder, const juce::String& address)
{
    // Splits at the first slash: "Rock/Loud" becomes Loud.efx in Rock, while "a/b/c" leaves the
    // name "b/c", which is refused.
    const auto slash = address.indexOfChar ('/');
    if (slash < 0)
        return safeChildOf (effectFolder, address + ".efx");

    const auto category = address.substring (0, slash);
    const auto name = address.substring (slash + 1);
    // Checked before the extension is added, since ".." would otherwise turn into the
    // ordinary-looking "...efx".
    if (!isSafeName (name))
        return std::nullopt;
    return safeGrandchildOf (effectFolder, category, name + ".efx");
}

bool deleteCategory (const juce::File& effectFolder, const juce::String& category)
{
    const auto folder = safeChildOf (effectFolder, category);
    if (!folder)
        return false;

    // Must come before the isDirectory() test, which follows links and would accept a link to a
    // folder.
    if (folder->isSymbolicLink())
        return folder->deleteFile(); // the link, never what it points at

    if (!folder->isDirectory())
        return false;
    return folder->deleteRecursively (false);
}

} // namespace EffectPresets

} // namespace zel
