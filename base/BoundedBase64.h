// Decoding the framework's size-prefixed base-64 text ("<byte count>.<characters>"), in which the
// program stores plug-in states and equaliser blocks in settings and preset files.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace zel
{
/** The framework's own decoder allocates whatever byte count the prefix declares ("-1." or
    "3000000000." ask for gigabytes) and ignores characters it does not know. This one accepts
    only a plain decimal count N with 0 <= N <= min(maxBytes, 6 * characters / 8 + 1) and exactly
    the characters that N bytes encode to (white space between them is skipped); anything else
    is a failed decode and nothing is allocated for it.

    Text written by juce::MemoryBlock::toBase64Encoding decodes to the same bytes. */
std::optional<juce::MemoryBlock> decodeBoundedBase64 (const juce::String& text);

/** The largest block decodeBoundedBase64 returns. */
inline constexpr size_t maxBase64DecodedBytes = 16 * 1024 * 1024;
} // namespace zel
