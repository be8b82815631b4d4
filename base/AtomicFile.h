// Replacing a file the program writes beside itself (language choice, presets, plug-in list,
// catalogue, autostart entry) so that a failed or interrupted write never loses the old one.
#pragma once

#include <juce_core/juce_core.h>

namespace zel
{
/** Writes the bytes to a new file in the target's folder, flushes them to the disk, and renames
    that file over the target, so the target holds either the old or the new contents, never a
    part. The temporary file is created exclusively (an existing file or link there is never
    followed or reused) and is named "<target name>.part-XXXXXX": it never ends in the target's
    extension, so a crash cannot leave something that looks like a preset. A target that exists
    keeps its permissions.

    Fails (with the reason) in a read-only folder, a missing folder, or when the target is a
    folder; the old file is then untouched and no temporary file is left. */
juce::Result replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes);
juce::Result replaceFileAtomically (const juce::File& target, const juce::MemoryBlock& bytes);

/** The text as UTF-8, without a byte-order mark. */
juce::Result replaceFileAtomically (const juce::File& target, const juce::String& text);

/** The document as the framework's XML writer formats it. */
juce::Result replaceFileAtomically (const juce::File& target, const juce::XmlElement& document,
                                    const juce::XmlElement::TextFormat& format = {});
} // namespace zel
