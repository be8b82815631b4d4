// Reading a whole file only when it is a regular file of bounded size: never a FIFO that blocks
// the reader, a device that never ends, or a directory.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace zel
{

namespace RegularFile
{
enum class Status
{
    read,       // bytes hold the whole file
    missing,    // nothing at the path
    notRegular, // a FIFO, device, socket or directory (a link is followed to what it names)
    tooLarge,   // more than the limit
    unreadable  // there, but it cannot be opened or read
};

struct Contents
{
    Status status = Status::missing;
    juce::MemoryBlock bytes;
    juce::String problem; // what was wrong, for a log line; empty when read or missing
};

/** Reads the file at `file` when it is a regular file of at most maxBytes bytes. The file is
    opened without blocking and checked on the open descriptor, so what was checked is what is
    read. */
Contents read (const juce::File& file, int64_t maxBytes);
} // namespace RegularFile

} // namespace zel
