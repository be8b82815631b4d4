#include "base/Pictures.h"

#include "base/RegularFile.h"

#include <atomic>
#include <future>
#include <map>
#include <mutex>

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

std::atomic<int64_t> decodeCount{0};

// The pictures decoded from each file, by full path, with the bytes they were decoded from. An
// entry stays while its image is held outside this table; one that only the table holds is
// forgotten at the next decoding and when a preload ends, so the table does not keep pictures
// that nobody shows.
class DecodedPictures
{
public:
    static DecodedPictures& get()
    {
        static DecodedPictures instance;
        return instance;
    }

    juce::Image decodeOnce (const juce::String& path, const juce::MemoryBlock& bytes)
    {
        std::promise<juce::Image> decoding;
        std::shared_future<juce::Image> decodedBefore;
        {
            const std::lock_guard<std::mutex> hold (lock);
            if (const auto found = entries.find (path); found != entries.end() && found->second.bytes == bytes)
            {
                if (isReady (found->second.image))
                    return found->second.image.get();
                decodedBefore = found->second.image;
            }
            else
            {
                forgetUnheldLocked();
                entries[path] = Entry{bytes, decoding.get_future().share()};
            }
        }

        // Waited for outside the lock: another thread may still be decoding it.
        if (decodedBefore.valid())
            return decodedBefore.get();

        ++decodeCount;
        auto image = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
        decoding.set_value (image);
        return image;
    }

    void forgetUnheld()
    {
        const std::lock_guard<std::mutex> hold (lock);
        forgetUnheldLocked();
    }

private:
    struct Entry
    {
        juce::MemoryBlock bytes;
        std::shared_future<juce::Image> image;
    };

    static bool isReady (const std::shared_future<juce::Image>& image)
    {
        return image.wait_for (std::chrono::seconds (0)) == std::future_status::ready;
    }

    void forgetUnheldLocked()
    {
        // One still being decoded stays. A caller that waits for an entry forgotten here still
        // gets its image; the next caller only decodes the file again.
        std::erase_if (entries,
                       [] (const auto& entry)
                       {
                           const auto& image = entry.second.image;
                           return isReady (image) && image.get().getReferenceCount() <= 1;
                       });
    }

    std::mutex lock; // guards entries
    std::map<juce::String, Entry> entries;
};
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

    return DecodedPictures::get().decodeOnce (file.getFullPathName(), contents.bytes);
}

int64_t picturesDecoded()
{
    return decodeCount.load();
}

struct PicturePreload::Work
{
    juce::File folder;
    juce::StringArray paths;
    std::atomic<int> next{0};
    std::atomic<bool> stopping{false};
    std::vector<juce::Image> held; // one slot per path, each written by the thread that took it

    void run()
    {
        for (int i = next++; i < paths.size() && !stopping; i = next++)
            held[(size_t)i] = loadPicture (folder, paths[i]);
    }
};

PicturePreload::PicturePreload (const juce::File& folder, const juce::StringArray& relativePaths, int numThreads)
    : work (std::make_unique<Work>())
{
    work->folder = folder;
    work->paths = relativePaths;
    work->held.resize ((size_t)relativePaths.size());
    for (int i = 0; i < juce::jmin (numThreads, relativePaths.size()); ++i)
        threads.emplace_back ([w = work.get()] { w->run(); });
}

PicturePreload::~PicturePreload()
{
    // What has not been started by now is not waited for: the pages have asked for theirs.
    work->stopping = true;
    for (auto& thread : threads)
        thread.join();
    work.reset();
    DecodedPictures::get().forgetUnheld();
}

} // namespace zel
