// The folders beside the program's executable ("imgs", "img2", "setting", "comps", "vst", "effect"),
// and the folder that holds what the program writes: the program's own when it may write there, a
// per-user data folder when it is installed read-only. The one place that knows where the program
// is: everything the program loads from its installation is found through here.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zel
{

namespace ProgramFolder
{
/** The running executable's own file, links resolved: whether the program was started by its
    name through PATH, by a link such as the installed launcher, or by a path relative to a
    working folder it has left since, this is where the file is. Decided once per process. */
juce::File executable();

/** The folder that holds executable(): never the working folder. */
juce::File get();

/** A path below that folder, for example "imgs/icon/init-dlg.jpg". */
juce::File file (const juce::String& relativePath);

/** Loads a picture from below the program's folder through loadPicture(): a missing, unreadable
    or oversized file, or a path leading out of the folder, gives a null image, which draws
    nothing; it is never an error. */
juce::Image loadImage (const juce::String& relativePath);

/** The folder that holds what the program writes and reads back: "setting", "effect", "vst" and
    the catalogue pictures "imgs/eq/online-eq-imgs". Everything that writes, and everything that
    reads back what was written, goes through here; shipped files the program only reads (the
    texts "setting/lang.xml", the presets "setting/eq.xml", pictures) are read through file(), so
    that a newer installation's are seen.

    That is the program's folder when this process may write there (an uninstalled build),
    otherwise userDataFolder(), which the first call fills with what it lacks of the shipped
    folders (copyMissing; problems go to the standard error stream, and the folder is used all
    the same). Decided once per process. */
juce::File writableFolder();

/** A path below writableFolder(), for example "setting/lang-set.xml". */
juce::File writableFile (const juce::String& relativePath);

/** The folders below writableFolder() that the program writes. */
juce::StringArray writtenFolders();

/** Shipped files in those folders that are read from get(): the texts and the equaliser presets,
    which the program never writes, and the online catalogue until an update writes the user's
    own. copyMissing() leaves them out, so that a newer installation's are seen. */
juce::StringArray readFromProgramFolder();

/** $XDG_DATA_HOME/zel-audio when XDG_DATA_HOME is an absolute path, else
    ~/.local/share/zel-audio (the XDG base-directory rule). */
juce::File userDataFolder();

/** Whether this process may create files in `folder`: the system allows it, and the folder's
    permission bits grant it to the owner, group or others as they apply to this process. A
    folder without those bits counts as read-only even for root, whom the system would let
    write anywhere: an installed program is not to write into its installation. */
bool isWritableFolder (const juce::File& folder);

/** Creates writtenFolders() below `user` and copies into them every file of the same folders
    below `shipped` that `user` does not have yet, but for readFromProgramFolder(); what the user
    has is never overwritten. A copy is written whole or not at all. Returns one line per problem;
    empty when all is there. */
juce::StringArray copyMissing (const juce::File& shipped, const juce::File& user);
} // namespace ProgramFolder

} // namespace zel
