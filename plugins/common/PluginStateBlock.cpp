/*
 * Turns a list of floats into a fixed header plus raw bit patterns and back. Both directions go
 * through the same offsets and byte helpers, and decode checks the header, then the exact length,
 * then each value before it returns anything.
 */
#include "PluginStateBlock.h"

#include <bit>
#include <cmath>

namespace zelstate
{

namespace
{
void putU32 (std::vector<std::byte>& out, size_t offset, uint32_t v)
{
    // Shifting makes the order independent of the machine: 0x01020304 is stored as 04 03 02 01.
    for (size_t i = 0; i < 4; ++i)
        out[offset + i] = std::byte ((v >> (8 * i)) & 0xFF);
}

std::optional<uint32_t> getU32 (std::span<const std::byte> in, size_t offset)
{
    // The offset is tested first because the unsigned subtraction would wrap round if it lay past
    // the end.
    if (offset > in.size() || in.size() - offset < 4)
        return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= (uint32_t)std::to_integer<uint8_t> (in[offset + i]) << (8 * i);
    return v;
}
} // namespace

std::vector<std::byte> encode (uint32_t tag, std::span<const float> values)
{
    const auto count = std::min (values.size(), maxValues);
    std::vector<std::byte> out (valuesOffset + count * valueSize);
    putU32 (out, magicOffset, magic);
    putU32 (out, tagOffset, tag);
    putU32 (out, versionOffset, version);
    putU32 (out, countOffset, (uint32_t)count);
    for (size_t i = 0; i < count; ++i)
        putU32 (out, valuesOffset + i * valueSize, std::bit_cast<uint32_t> (values[i]));
    return out;
}

std::optional<Values> decode (uint32_t tag, std::span<const std::byte> block)
{
    const auto m = getU32 (block, magicOffset);
    const auto t = getU32 (block, tagOffset);
    const auto v = getU32 (block, versionOffset);
    const auto c = getU32 (block, countOffset);
    if (!m || !t || !v || !c || *m != magic || *t != tag || *v != version || *c > maxValues)
        return std::nullopt;
    // Three values need exactly 16 + 3 * 4 = 28 bytes, so both truncated and padded blocks are
    // refused. This match also lets the loop below dereference getU32 without a test.
    if (block.size() != valuesOffset + *c * valueSize)
        return std::nullopt;

    Values result;
    result.count = *c;
    for (size_t i = 0; i < result.count; ++i)
    {
        const auto value = std::bit_cast<float> (*getU32 (block, valuesOffset + i * valueSize));
        if (!std::isfinite (value) || value < 0.0f || value > 1.0f)
            return std::nullopt;
        result.values[i] = value;
    }
    return result;
}

} // namespace zelstate
