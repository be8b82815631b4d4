// Names that come from files, the network or the user and become file names beside the program:
// effect categories and names, saved graphs, catalogue pictures.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace zel
{
/** True for a name that is one plain path component: not empty, at most 100 UTF-8 bytes, no '/'
    or '\\', no NUL or other control character, not "." or "..", and not starting with '.' (a
    hidden file) or '~' (a home folder to a shell). */
bool isSafeName (const juce::String& name);

/** folder/name when the name is safe and the result lies directly inside folder. */
std::optional<juce::File> safeChildOf (const juce::File& folder, const juce::String& name);

/** folder/category/name when both are safe and the result lies two levels inside folder. */
std::optional<juce::File> safeGrandchildOf (const juce::File& folder, const juce::String& category,
                                            const juce::String& name);

/** A catalogue picture's file name: [A-Za-z0-9_-][A-Za-z0-9._-]{0,63} ending in ".png", ".jpg"
    or ".jpeg" (in any case), and not the name of the shipped cell background. */
bool isSafePictureName (const juce::String& name);

/** The cell background shipped in the catalogue's picture folder; a download never replaces it. */
inline constexpr const char* catalogueCellBackground = "cell-bk.png";
} // namespace zel
