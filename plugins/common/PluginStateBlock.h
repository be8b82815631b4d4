// The state block our plug-ins hand to their host (getStateInformation) and take
// back (setStateInformation).
//
// Layout, all fields little-endian 32-bit:
//   +0   magic        0x5354535A ("ZSTS")
//   +4   plug-in tag  which plug-in wrote the block (equaliserTag, noiseReducerTag,
//                     voiceEffectsTag)
//   +8   version      1
//   +12  count        number of parameter values that follow (at most maxValues)
//   +16  values       count IEEE-754 single-precision normalised values (0..1), in parameter order
//
// The values are exactly what each parameter's getValue returned, so a restored plug-in reports
// the same values bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zelstate
{

constexpr uint32_t magic = 0x5354535A;
constexpr uint32_t version = 1;
constexpr uint32_t equaliserTag = 0x3151455A;    // "ZEQ1"
constexpr uint32_t noiseReducerTag = 0x314E445A; // "ZDN1"
constexpr uint32_t voiceEffectsTag = 0x3146565A; // "ZVF1"

constexpr size_t magicOffset = 0;
constexpr size_t tagOffset = 4;
constexpr size_t versionOffset = 8;
constexpr size_t countOffset = 12;
constexpr size_t valuesOffset = 16;
constexpr size_t valueSize = 4;
constexpr size_t maxValues = 64;

/** The values a block carries, when it is well formed and written by the given plug-in. */
struct Values
{
    std::array<float, maxValues> values{};
    size_t count = 0;
};

/** Builds a block from normalised values (at most maxValues are written). */
std::vector<std::byte> encode (uint32_t tag, std::span<const float> values);

/** Reads a block; nothing for a short, foreign, hostile or inconsistent block, or for values that
    are not finite numbers within 0..1. */
std::optional<Values> decode (uint32_t tag, std::span<const std::byte> block);

} // namespace zelstate
