// Folders that hold one user's files (the run folder of the device interfaces, the folder of the
// persisted settings). They are made with mode 0700 whatever the umask, and used only while they
// belong to the user and nobody else can write in them: whoever can write in a folder can plant
// a link where a file of ours is about to be written.
#pragma once

#include <filesystem>
#include <string>

namespace tz
{

/** Makes `folder` and every missing folder above it with mode 0700 (set explicitly, so the umask
    does not matter). A folder that exists already keeps its mode. Empty when the folder exists
    afterwards, else a sentence saying why not. */
std::string createPrivateFolders (const std::filesystem::path& folder);

/** Empty when the open folder `folderFd` belongs to the effective user and neither its group nor
    anyone else can write in it; else a sentence saying why it is refused, naming it `shownAs`. */
std::string privateFolderProblem (int folderFd, const std::filesystem::path& shownAs);

} // namespace tz
