/*
 * Checks names before they become paths or picture file names. safeChildOf() builds a path only
 * after isSafeName() passes, and safeGrandchildOf() applies it once per level, so a bad name
 * yields no file instead of a corrected one. isSafePictureName() is a separate, stricter test with
 * its own character list.
 */
#include "base/SafeNames.h"

namespace zel
{
namespace
{
constexpr size_t maxNameBytes = 100;
constexpr int maxPictureNameLength = 64;

bool isControl (juce::juce_wchar c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
}

bool isPictureNameCharacter (juce::juce_wchar c, bool first)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
        return true;
    return c == '.' && !first;
}
} // namespace

bool isSafeName (const juce::String& name)
{
    // The limit counts UTF-8 bytes, not characters: 33 three-byte characters take 99 bytes and
    // pass, 34 take 102 and fail.
    if (name.isEmpty() || name.getNumBytesAsUTF8() > maxNameBytes)
        return false;

    if (name.startsWithChar ('.') || name.startsWithChar ('~')) // also "." and ".."
        return false;

    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
        if (*p == '/' || *p == '\\' || isControl (*p))
            return false;

    return true;
}

std::optional<juce::File> safeChildOf (const juce::File& folder, const juce::String& name)
{
    if (!isSafeName (name))
        return std::nullopt;

    // The checks above already keep the name to one component; this states the result.
    const auto file = folder.getChildFile (name);
    if (file.getParentDirectory() != folder || !file.isAChildOf (folder))
        return std::nullopt;

    return file;
}

std::optional<juce::File> safeGrandchildOf (const juce::File& folder, const juce::String& category,
                                            const juce::String& name)
{
    const auto middle = safeChildOf (folder, category);
    if (!middle)
        return std::nullopt;

    // The category has passed as a single component, so the result lies exactly two levels below
    // the folder.
    const auto file = safeChildOf (*middle, name);
    if (!file || !file->isAChildOf (folder))
        return std::nullopt;

    return file;
}

bool isSafePictureName (const juce::String& name)
{
    if (name.isEmpty() || name.length() > maxPictureNameLength)
        return false;

    // The index only marks the first character, where a dot is refused; ".png" therefore fails
    // here although its ending is allowed.
    int index = 0;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p, ++index)
        if (!isPictureNameCharacter (*p, index == 0))
            return false;

    const auto lower = name.toLowerCase();
    if (!lower.endsWith (".png") && !lower.endsWith (".jpg") && !lower.endsWith (".jpeg"))
        return false;

    return name != catalogueCellBackground;
}
} // namespace zel
