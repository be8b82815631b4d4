/*
 * Turns a graph's XML into the bytes of an effect file and back. Writing makes the text and
 * enciphers it; reading runs the reverse path, decipher first, then the bounded XML parser and the
 * check of the root tag. Both directions share one cipher object and one block loop, so they agree
 * on block size and byte order. Failures come back as an empty optional or a failed Result.
 */
#include "EffectGraphFile.h"

#include "EffectFileKey.h"
#include "base/SafeXmlReader.h"

#include <juce_cryptography/juce_cryptography.h>

namespace zel
{
namespace EffectGraphFile
{
namespace
{
constexpr size_t blockBytes = 8;

const juce::BlowFish& cipher()
{
    // Both are built on the first call and shared from then on. The key must come first, because
    // the cipher's constructor reads it.
    static const auto key = effectFileKeyBytes();
    static const juce::BlowFish blowfish (key.data(), (int)key.size());
    return blowfish;
}

uint32_t readWord (const uint8_t* p) noexcept
{
    // Shifts give the same value on a host of any byte order: the bytes 01 02 00 00 read as
    // 0x0201, which is 513.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void writeWord (uint8_t* p, uint32_t w) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t)(w >> (8 * i));
}

template <typename Operation> void applyToBlocks (uint8_t* bytes, size_t numBytes, Operation operation) noexcept
{
    // A tail shorter than a block would stay as it is, so callers pass a multiple of 8.
    for (size_t at = 0; at + blockBytes <= numBytes; at += blockBytes)
    {
        auto left = readWord (bytes + at);
        auto right = readWord (bytes + at + 4);
        operation (left, right);
        writeWord (bytes + at, left);
        writeWord (bytes + at + 4, right);
    }
}
} // namespace

juce::MemoryBlock documentText (const juce::XmlElement& root)
{
    // The default format is the file's: header, empty line, two-space indent, wrap 60, CR LF.
    const auto text = root.toString();
    juce::MemoryBlock block (text.toRawUTF8(), text.getNumBytesAsUTF8());
    block.append ("", 1);
    return block;
}

juce::MemoryBlock encipher (const void* plain, size_t numBytes)
{
    // 13 bytes leave a remainder of 5 and get 3 bytes of padding, 16 in all; 16 bytes get a whole
    // block of 8, so the last byte is a count in either case.
    const auto padding = blockBytes - numBytes % blockBytes; // 1..8
    juce::MemoryBlock bytes (plain, numBytes);
    bytes.setSize (numBytes + padding);
    auto* data = static_cast<uint8_t*> (bytes.getData());
    std::fill (data + numBytes, data + numBytes + padding, (uint8_t)padding);

    const auto& blowfish = cipher();
    applyToBlocks (data, bytes.getSize(), [&] (uint32_t& l, uint32_t& r) { blowfish.encrypt (l, r); });
    return bytes;
}

juce::MemoryBlock encode (const juce::XmlElement& root)
{
    const auto text = documentText (root);
    return encipher (text.getData(), text.getSize());
}

std::optional<juce::MemoryBlock> decipher (const void* data, size_t numBytes)
{
    if (numBytes == 0 || numBytes % blockBytes != 0)
        return std::nullopt;

    // Works on a copy, since the blocks are deciphered in place.
    juce::MemoryBlock bytes (data, numBytes);
    auto* plain = static_cast<uint8_t*> (bytes.getData());
    const auto& blowfish = cipher();
    applyToBlocks (plain, numBytes, [&] (uint32_t& l, uint32_t& r) { blowfish.decrypt (l, r); });

    // Every padding byte must hold the count: a wrong key or a damaged file fails here.
    const auto padding = (size_t)plain[numBytes - 1];
    // The count is checked before it is used, so the subtraction below cannot wrap.
    if (padding < 1 || padding > blockBytes || padding > numBytes)
        return std::nullopt;

    for (size_t i = numBytes - padding; i < numBytes; ++i)
        if (plain[i] != padding)
            return std::nullopt;

    bytes.setSize (numBytes - padding);
    return bytes;
}

Decoded decode (const void* data, size_t numBytes)
{
    Decoded decoded;
    const auto plain = decipher (data, numBytes);

    if (!plain)
    {
        decoded.result = juce::Result::fail (readError);
        return decoded;
    }

    const auto text = juce::String::createStringFromData (plain->getData(), (int)plain->getSize());
    SafeXmlReader::Limits limits;
    limits.maxBytes = maxFileBytes;
    auto parsed = SafeXmlReader::parseText (text, limits);

    if (!parsed || !parsed.root->hasTagName (rootTag))
    {
        decoded.result = juce::Result::fail (notAGraphError);
        return decoded;
    }

    decoded.root = std::move (parsed.root);
    return decoded;
}
} // namespace EffectGraphFile
} // namespace zel
