/*
 * Finds files beside the executable and picks the folder the program writes to. Read-only lookups
 * go from executable() through get() to file() or loadImage(). Writable lookups go through
 * writableFolder(), which keeps the program's folder if it can be written to, and otherwise has
 * copyMissing() fill the per-user folder before handing it out. writtenFolders() decides what is
 * copied and readFromProgramFolder() what is held back.
 */
#include "ProgramFolder.h"

#include "base/AtomicFile.h"
#include "base/Pictures.h"
#include "base/RegularFile.h"

#include <iostream>

namespace zel
{

namespace ProgramFolder
{

namespace
{
// Far above anything shipped in those folders (settings, presets, catalogue pictures).
constexpr int64_t maxCopiedFileBytes = 64 * 1024 * 1024;

// Returns an empty string on success and a log line on failure, which is how copyMissing() tells
// them apart. The source is read in full first, so an unreadable or oversized one leaves nothing
// at the target.
juce::String copyOne (const juce::File& from, const juce::File& to)
{
    const auto contents = RegularFile::read (from, maxCopiedFileBytes);
    if (contents.status != RegularFile::Status::read)
        return from.getFullPathName() + " cannot be copied: " + contents.problem;

    if (const auto result = to.getParentDirectory().createDirectory(); result.failed())
        return to.getParentDirectory().getFullPathName() + " cannot be made: " + result.getErrorMessage();

    if (const auto result = replaceFileAtomically (to, contents.bytes); result.failed())
        return to.getFullPathName() + " cannot be written: " + result.getErrorMessage();

    return {};
}
} // namespace

juce::File get()
{
    return executable().getParentDirectory();
}

juce::File file (const juce::String& relativePath)
{
    return get().getChildFile (relativePath);
}

juce::Image loadImage (const juce::String& relativePath)
{
    return loadPicture (get(), relativePath);
}

juce::StringArray writtenFolders()
{
    return {"setting", "effect", "vst", "imgs/eq/online-eq-imgs"};
}

juce::StringArray readFromProgramFolder()
{
    return {"setting/lang.xml", "setting/eq.xml", "setting/online-eq.json"};
}

juce::File userDataFolder()
{
    // An unset or relative value, such as "data", is not an absolute path and falls back to the
    // home folder.
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto base =
        juce::File::isAbsolutePath (dataHome)
            ? juce::File (dataHome)
            : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return base.getChildFile ("zel-audio");
}

juce::StringArray copyMissing (const juce::File& shipped, const juce::File& user)
{
    juce::StringArray problems;

    for (const auto& name : writtenFolders())
    {
        const auto target = user.getChildFile (name);
        if (const auto result = target.createDirectory(); result.failed())
        {
            problems.add (target.getFullPathName() + " cannot be made: " + result.getErrorMessage());
            continue;
        }

        const auto source = shipped.getChildFile (name);
        if (!source.isDirectory())
            continue;

        for (const auto& entry :
             juce::RangedDirectoryIterator (source, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
        {
            // For setting/lang.xml, name is "setting" and relative is "lang.xml"; joined with a
            // slash they match the list's entry.
            const auto relative = entry.getFile().getRelativePathFrom (source);
            const auto to = target.getChildFile (relative);

            // A copy of these would hide a newer installation's.
            if (readFromProgramFolder().contains (name + "/" + relative.replaceCharacter ('\\', '/')))
                continue;

            // exists() follows links, so a dangling link would look absent; the second test keeps
            // the user's link from being replaced.
            if (to.exists() || to.isSymbolicLink())
                continue;

            if (const auto problem = copyOne (entry.getFile(), to); problem.isNotEmpty())
                problems.add (problem);
        }
    }

    return problems;
}

juce::File writableFolder()
{
    // Threads arriving during the first call wait for this initialiser, so none gets the folder
    // before copying has ended.
    static const juce::File folder = []
    {
        const auto program = get();
        if (isWritableFolder (program))
            return program;

        const auto user = userDataFolder();
        for (const auto& problem : copyMissing (program, user))
            std::cerr << "ZEL Audio: " << problem << std::endl;
        return user;
    }();

    return folder;
}

juce::File writableFile (const juce::String& relativePath)
{
    return writableFolder().getChildFile (relativePath);
}

} // namespace ProgramFolder

} // namespace zel
