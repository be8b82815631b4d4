// Loading the pictures the pages draw from the folders beside the program.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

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
    declaring a huge picture never makes the decoder allocate for it.

    A file is decoded once for as long as an image decoded from it is held anywhere: asking
    again for the same path while its bytes are unchanged hands out that image (juce::Image
    shares its pixels, so a caller that draws into a loaded picture draws into a createCopy()).
    The bytes are read and compared on every call, so a file changed on disk is decoded anew
    whatever its size and times say. A call that finds the file being decoded on another thread
    waits for that decoding instead of doing it again. Safe to call from any thread. */
juce::Image loadPicture (const juce::File& folder, const juce::String& relativePath, const PictureLimits& limits = {});

/** How many pictures loadPicture() has decoded in this process so far, for tests and timings. */
int64_t picturesDecoded();

/** Decodes pictures below a folder on threads of its own ahead of the code that will ask for
    them through loadPicture(), which then takes them ready (or waits for the one being decoded)
    instead of decoding them on its own thread. The pictures are kept while this object lives;
    those nobody else took are let go when it ends, which waits for its threads. */
class PicturePreload
{
public:
    PicturePreload (const juce::File& folder, const juce::StringArray& relativePaths, int numThreads);
    ~PicturePreload();

    PicturePreload (const PicturePreload&) = delete;
    PicturePreload& operator= (const PicturePreload&) = delete;

private:
    struct Work;
    std::unique_ptr<Work> work;
    std::vector<std::thread> threads;
};

/** Width and height from a PNG or JPEG header; nothing for anything else or a broken header. */
std::optional<juce::Point<int>> pictureDimensions (const void* data, size_t numBytes);
} // namespace zel
