// The folders beside the program's executable ("imgs", "img2", "setting", "comps", "vst", "effect").
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zel
{

namespace ProgramFolder
{
/** The folder that holds the running executable. */
juce::File get();

/** A path below that folder, for example "imgs/icon/init-dlg.jpg". */
juce::File file (const juce::String& relativePath);

/** Loads a picture from below the program's folder. A missing or unreadable file gives a null
    image, which draws nothing; it is never an error. */
juce::Image loadImage (const juce::String& relativePath);
} // namespace ProgramFolder

} // namespace zel
