// Loading the pictures the pages draw from the folders beside the program.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace zel
{
struct PictureLimits
{
    int64_t maxBytes = 16 * 1024 * 1024;
    int maxWidth = 4096;
    int maxHeight = 4096;
};

/** folder/relativePath decoded as a PNG or JPEG picture. A missing file, one that is not a
    regular file, a path leading out of the folder, a file that does not decode, or one whose
    header declares more pixels than the limits gives a null image and no message: a page
    then draws nothing there. The size is read from the header before decoding, so a tiny file
    declaring a huge picture never makes the decoder allocate for it. */
juce::Image loadPicture (const juce::File& folder, const juce::String& relativePath, const PictureLimits& limits = {});

/** The folder of the running executable, whatever the working folder is or was at start. */
juce::File executableFolder();

/** loadPicture below executableFolder(). */
juce::Image loadProgramPicture (const juce::String& relativePath);

/** Width and height from a PNG or JPEG header; nothing for anything else or a broken header. */
std::optional<juce::Point<int>> pictureDimensions (const void* data, size_t numBytes);
} // namespace zel
