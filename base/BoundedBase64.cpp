#include "base/BoundedBase64.h"

namespace zel
{
namespace
{
// The framework's alphabet: '.' is 0, then A-Z, a-z, 0-9, '+'.
int sextetOf (juce::juce_wchar c)
{
    if (c == '.')
        return 0;
    if (c >= 'A' && c <= 'Z')
        return 1 + (int)(c - 'A');
    if (c >= 'a' && c <= 'z')
        return 27 + (int)(c - 'a');
    if (c >= '0' && c <= '9')
        return 53 + (int)(c - '0');
    if (c == '+')
        return 63;
    return -1;
}

bool isSpace (juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

std::optional<juce::MemoryBlock> decodeBoundedBase64 (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');
    if (dot <= 0 || dot > 9) // 9 digits hold every count below the limit and no overflow
        return std::nullopt;

    size_t declared = 0;
    for (int i = 0; i < dot; ++i)
    {
        const auto c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        declared = declared * 10 + (size_t)(c - '0');
    }

    size_t characters = 0;
    for (auto p = text.getCharPointer() + (dot + 1); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (isSpace (c))
            continue;
        if (sextetOf (c) < 0)
            return std::nullopt;
        ++characters;
    }

    if (declared > maxBase64DecodedBytes || declared > 6 * characters / 8 + 1)
        return std::nullopt;

    // What toBase64Encoding writes for that many bytes, no more and no less.
    if (characters != (declared * 8 + 5) / 6)
        return std::nullopt;

    juce::MemoryBlock block (declared, true);
    size_t bit = 0;
    for (auto p = text.getCharPointer() + (dot + 1); !p.isEmpty(); ++p)
    {
        if (isSpace (*p))
            continue;
        block.setBitRange (bit, 6, sextetOf (*p)); // bounded by the block's size
        bit += 6;
    }

    return block;
}
} // namespace zel
