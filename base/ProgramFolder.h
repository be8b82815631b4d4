// The folders beside the program's executable ("imgs", "img2", "setting", "comps", "vst", "effect").
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zel
{

namespace ProgramFolder
{
/** The folder that holds the running executable (executableFolder(): never the working folder). */
juce::File get();

/** A path below that folder, for example "imgs/icon/init-dlg.jpg". */
juce::File file (const juce::String& relativePath);

/** Loads a picture from below the program's folder through loadPicture(): a missing, unreadable
    or oversized file, or a path leading out of the folder, gives a null image, which draws
    nothing; it is never an error. */
juce::Image loadImage (const juce::String& relativePath);

/** The folder that holds what the program writes and reads back: "setting", "effect", "vst" and
    the catalogue pictures "imgs/eq/online-eq-imgs". Everything that writes, and everything that
    reads those folders, goes through here; shipped pictures elsewhere are read from get(). */
juce::File writableFolder();

/** A path below writableFolder(), for example "setting/lang-set.xml". */
juce::File writableFile (const juce::String& relativePath);
} // namespace ProgramFolder

} // namespace zel
