// The effect graph file (".efx"): the graph's XML text, padded and enciphered.
//
// Layout of the whole file:
//   1. the XML document as juce::XmlElement writes it by default: the line
//      <?xml version="1.0" encoding="UTF-8"?>, an empty line, the root element indented by two
//      spaces with lines wrapped at 60 characters, CR LF line ends, a final CR LF, then one zero
//      byte;
//   2. 1..8 padding bytes, each holding the number of padding bytes, up to the next multiple of 8
//      (8 bytes of 8 when the text is already a multiple of 8 long);
//   3. Blowfish (16 rounds) under the 12-byte key of EffectFileKey.h in ECB mode: each 8-byte
//      block is two 32-bit words read little-endian, the first being the left half, and the
//      result is written back the same way.
// The file is exactly those enciphered bytes.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace zel
{
namespace EffectGraphFile
{
/** Wrong length, wrong key or a damaged file (the padding does not check out). */
inline constexpr const char* readError = "Read File Err";
/** The text is not XML, or its root is not "FILTERGRAPH". */
inline constexpr const char* notAGraphError = "Not a valid graph file";

inline constexpr const char* rootTag = "FILTERGRAPH";

/** The largest file the reader takes; a larger one is a read error. */
inline constexpr int64_t maxFileBytes = 16 * 1024 * 1024;

/** The document text of step 1 with its zero byte. */
juce::MemoryBlock documentText (const juce::XmlElement& root);

/** Steps 2 and 3 over any bytes. */
juce::MemoryBlock encipher (const void* plain, size_t numBytes);

/** The file for a document: documentText, then encipher. */
juce::MemoryBlock encode (const juce::XmlElement& root);

/** Deciphers a file and strips the padding: nothing when the length is not a non-zero multiple
    of 8, or the last byte p is not 1..8, or any of the last p bytes differs from p. */
std::optional<juce::MemoryBlock> decipher (const void* data, size_t numBytes);

struct Decoded
{
    juce::Result result = juce::Result::ok();
    std::unique_ptr<juce::XmlElement> root; // set when result is ok
};

/** decipher, then the text (UTF-16 when a byte-order mark says so, else UTF-8) parsed through
    SafeXmlReader with the file's size limit; the root must be "FILTERGRAPH". */
Decoded decode (const void* data, size_t numBytes);
} // namespace EffectGraphFile
} // namespace zel
