/*
 * Writes the new contents to a temporary file beside the target and renames it into place; the
 * other overloads turn their input into bytes and end in the first one. The order matters: create,
 * set permissions, write, flush, close, rename, then flush the folder. A failure up to the rename
 * leaves the target as it was, and one after the creation also unlinks the temporary file.
 */
#include "base/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zel
{
namespace
{
// Takes the error as a value because the close() and unlink() calls made before the text is built
// may change errno.
juce::Result failure (const juce::String& what, const juce::File& file, int error)
{
    return juce::Result::fail (what + " " + file.getFullPathName() + ": " + juce::String (std::strerror (error)));
}

juce::String randomSuffix (std::mt19937& generator)
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // sizeof counts the closing zero, 63 bytes for 62 characters, and the range includes both
    // ends, so the last index is 63 - 2 = 61.
    std::uniform_int_distribution<int> pick (0, (int)sizeof (alphabet) - 2);
    juce::String suffix;
    for (int i = 0; i < 6; ++i)
        suffix << alphabet[pick (generator)];
    return suffix;
}

bool writeAll (int fd, const char* data, size_t numBytes)
{
    // write() may take only part of the data: if 4 of 10 bytes are taken, data moves on by 4 and 6
    // remain. With nothing to write the loop is skipped and the result is true, which allows empty
    // files.
    while (numBytes > 0)
    {
        const auto n = ::write (fd, data, numBytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        numBytes -= (size_t)n;
    }
    return true;
}
} // namespace

juce::Result replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes)
{
    const auto folder = target.getParentDirectory();
    const auto targetPath = target.getFullPathName();

    struct stat existing
    {
    };
    // lstat() looks at a link itself, so a link is neither a folder nor a regular file here: the
    // rename replaces the link, not what it points to, and no permissions are copied.
    const bool targetExists = ::lstat (targetPath.toRawUTF8(), &existing) == 0;
    if (targetExists && S_ISDIR (existing.st_mode))
        return juce::Result::fail ("cannot replace " + targetPath + ": it is a folder");

    std::mt19937 generator (std::random_device{}());
    juce::File temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary = folder.getChildFile (target.getFileName() + ".part-" + randomSuffix (generator));
        // O_EXCL with O_CREAT also refuses a link at that name rather than following it.
        fd = ::open (temporary.getFullPathName().toRawUTF8(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        // Only a name already taken is worth another suffix; other errors end the attempts at
        // once.
        if (fd < 0 && errno != EEXIST)
            return failure ("cannot create a file in", folder, errno);
    }
    if (fd < 0)
        return failure ("cannot create a file in", folder, EEXIST);

    auto abandon = [&] (const juce::String& what, int error)
    {
        ::close (fd);
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return failure (what, temporary, error);
    };

    // The umask cuts the 0666 given to open(), so the old mode is set explicitly. The mask drops
    // the file type: 0100644 gives 0644.
    if (targetExists && S_ISREG (existing.st_mode) && ::fchmod (fd, existing.st_mode & 07777) != 0)
        return abandon ("cannot set the permissions of", errno);

    // A write that takes nothing need not set errno, so a zero there is reported as EIO.
    if (!writeAll (fd, static_cast<const char*> (data), numBytes))
        return abandon ("cannot write", errno != 0 ? errno : EIO);

    // Must precede the rename, or a power cut could leave the target's name on contents that never
    // reached the disk.
    if (::fsync (fd) != 0)
        return abandon ("cannot flush", errno);

    // close() can still report a write error. abandon() would close the descriptor a second time,
    // so the clean-up is done here.
    if (::close (fd) != 0)
    {
        const auto error = errno;
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return failure ("cannot write", temporary, error);
    }

    // The change is a single step only within one file system, which is why the temporary file is
    // made in the target's own folder.
    if (::rename (temporary.getFullPathName().toRawUTF8(), targetPath.toRawUTF8()) != 0)
    {
        const auto error = errno;
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return failure ("cannot replace", target, error);
    }

    // The rename itself reaches the disk with the folder; failing that only risks durability.
    if (const auto dir = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0)
    {
        ::fsync (dir);
        ::close (dir);
    }

    return juce::Result::ok();
}

juce::Result replaceFileAtomically (const juce::File& target, const juce::MemoryBlock& bytes)
{
    return replaceFileAtomically (target, bytes.getData(), bytes.getSize());
}

juce::Result replaceFileAtomically (const juce::File& target, const juce::String& text)
{
    // The byte count leaves out the terminating zero, so none ends up in the file.
    return replaceFileAtomically (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::Result replaceFileAtomically (const juce::File& target, const juce::XmlElement& document,
                                    const juce::XmlElement::TextFormat& format)
{
    return replaceFileAtomically (target, document.toString (format));
}
} // namespace zel
