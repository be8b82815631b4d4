/*
 * Reads a whole file into memory, up to a byte limit, and turns away whatever is not a regular
 * file. read() checks the path, opens it and repeats the check on the descriptor, so that the
 * verdict holds for the file really opened. The size found there only sets the first buffer; the
 * limit is applied again to the bytes received.
 */
#include "base/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel
{

namespace RegularFile
{
namespace
{
const char* kindOf (mode_t mode)
{
    if (S_ISDIR (mode))
        return "a directory";
    if (S_ISFIFO (mode))
        return "a FIFO";
    if (S_ISCHR (mode))
        return "a character device";
    if (S_ISBLK (mode))
        return "a block device";
    if (S_ISSOCK (mode))
        return "a socket";
    return "not a regular file";
}

Contents failed (Status status, juce::String problem)
{
    Contents c;
    c.status = status;
    c.problem = std::move (problem);
    return c;
}

Contents checkMode (const struct stat& info, int64_t maxBytes)
{
    if (!S_ISREG (info.st_mode))
        return failed (Status::notRegular, juce::String ("not a regular file (") + kindOf (info.st_mode) + ")");

    if ((int64_t)info.st_size > maxBytes)
        return failed (Status::tooLarge, "larger than " + juce::String (maxBytes) + " bytes");

    // Here the status only means that reading may go ahead; no bytes have been read yet.
    return {Status::read, {}, {}};
}

// Closes the descriptor on every way out of read(); a negative one, from a failed open, is left
// alone.
class Descriptor
{
public:
    explicit Descriptor (int fdToOwn) : fd (fdToOwn) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    const int fd;
};
} // namespace

Contents read (const juce::File& file, int64_t maxBytes)
{
    const auto path = file.getFullPathName();

    // Looked at before opening, so that a device is never even opened.
    struct stat info
    {
    };
    if (::stat (path.toRawUTF8(), &info) != 0)
    {
        // ENOTDIR means that a parent in the path is not a folder, so the file counts as missing
        // just as with ENOENT.
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return failed (Status::unreadable, std::strerror (errno));
    }

    if (auto c = checkMode (info, maxBytes); c.status != Status::read)
        return c;

    // O_NONBLOCK: should a FIFO have taken the file's place since, opening it does not wait for
    // a writer; the check below on the descriptor refuses it.
    const Descriptor d (::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (d.fd < 0)
    {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return failed (Status::unreadable, std::strerror (errno));
    }

    if (::fstat (d.fd, &info) != 0)
        return failed (Status::unreadable, std::strerror (errno));

    if (auto c = checkMode (info, maxBytes); c.status != Status::read)
        return c;

    // One byte more than allowed tells a file that grew past the limit from one that fits.
    Contents c;
    c.status = Status::read;
    c.bytes.setSize ((size_t)info.st_size + 1);
    size_t total = 0;

    for (;;)
    {
        // A full buffer must grow before the next read, since asking for 0 bytes returns 0 and
        // would look like the end of the file.
        if (total == c.bytes.getSize())
        {
            if ((int64_t)total > maxBytes)
                return failed (Status::tooLarge, "larger than " + juce::String (maxBytes) + " bytes");
            // Capped at one byte over the limit. With maxBytes 10000 and a file first seen at 100
            // bytes, the buffer goes 101, 4298, 10001; filling the last one means too large.
            c.bytes.setSize (juce::jmin ((size_t)maxBytes + 1, total * 2 + 4096));
        }

        const auto n = ::read (d.fd, static_cast<char*> (c.bytes.getData()) + total, c.bytes.getSize() - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed (Status::unreadable, std::strerror (errno));
        if (n == 0)
            break;
        total += (size_t)n;
    }

    if ((int64_t)total > maxBytes)
        return failed (Status::tooLarge, "larger than " + juce::String (maxBytes) + " bytes");

    // Drops the spare room, leaving just the bytes read.
    c.bytes.setSize (total);
    return c;
}
} // namespace RegularFile

} // namespace zel
