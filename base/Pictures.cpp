#include "base/Pictures.h"

#include "base/RegularFile.h"

namespace zel
{
namespace
{
uint32_t bigEndian32 (const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

int bigEndian16 (const uint8_t* p)
{
    return (p[0] << 8) | p[1];
}

std::optional<juce::Point<int>> pngDimensions (const uint8_t* p, size_t n)
{
    // Signature, then the IHDR chunk first: length 13, "IHDR", width, height.
    static constexpr uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n < 24 || std::memcmp (p, signature, 8) != 0 || std::memcmp (p + 12, "IHDR", 4) != 0)
        return std::nullopt;

    const auto width = bigEndian32 (p + 16);
    const auto height = bigEndian32 (p + 20);
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff)
        return std::nullopt;
    return juce::Point<int> ((int)width, (int)height);
}

bool isStartOfFrame (uint8_t marker)
{
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

std::optional<juce::Point<int>> jpegDimensions (const uint8_t* p, size_t n)
{
    if (n < 4 || p[0] != 0xff || p[1] != 0xd8)
        return std::nullopt;

    size_t at = 2;
    while (at + 4 <= n)
    {
        if (p[at] != 0xff)
            return std::nullopt;
        const auto marker = p[at + 1];
        if (marker == 0xff) // fill byte
        {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) // no length field
        {
            at += 2;
            continue;
        }
        if (marker == 0xd9 || marker == 0xda) // end of image or scan data before any frame header
            return std::nullopt;

        const auto length = (size_t)bigEndian16 (p + at + 2);
        if (length < 2)
            return std::nullopt;
        if (isStartOfFrame (marker))
        {
            if (length < 7 || at + 2 + 7 > n)
                return std::nullopt;
            const auto height = bigEndian16 (p + at + 5);
            const auto width = bigEndian16 (p + at + 7);
            if (width == 0 || height == 0)
                return std::nullopt;
            return juce::Point<int> (width, height);
        }
        at += 2 + length;
    }
    return std::nullopt;
}
} // namespace

std::optional<juce::Point<int>> pictureDimensions (const void* data, size_t numBytes)
{
    const auto* p = static_cast<const uint8_t*> (data);
    if (auto size = pngDimensions (p, numBytes))
        return size;
    return jpegDimensions (p, numBytes);
}

juce::Image loadPicture (const juce::File& folder, const juce::String& relativePath, const PictureLimits& limits)
{
    if (relativePath.isEmpty() || juce::File::isAbsolutePath (relativePath))
        return {};

    const auto file = folder.getChildFile (relativePath);
    if (!file.isAChildOf (folder))
        return {};

    const auto contents = RegularFile::read (file, limits.maxBytes);
    if (contents.status != RegularFile::Status::read)
        return {};

    const auto size = pictureDimensions (contents.bytes.getData(), contents.bytes.getSize());
    if (!size || size->x > limits.maxWidth || size->y > limits.maxHeight)
        return {};

    return juce::ImageFileFormat::loadFrom (contents.bytes.getData(), contents.bytes.getSize());
}

juce::File executableFolder()
{
    // The framework's currentExecutableFile joins the path the program was started by to the
    // *current* working folder, so "./zel-audio" followed by a change of folder points elsewhere.
    // On Linux hostApplicationPath reads /proc/self/exe, which is absolute.
    auto exe = juce::File::getSpecialLocation (juce::File::hostApplicationPath);
    if (exe == juce::File())
        exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    return exe.getParentDirectory();
}

juce::Image loadProgramPicture (const juce::String& relativePath)
{
    return loadPicture (executableFolder(), relativePath);
}
} // namespace zel
