// The key of the effect graph files (".efx").
//
// The files are enciphered with a key built into the program so that every installation reads
// the effects another one saved, and the shipped presets, with the same key. That makes the
// encryption obfuscation, not protection: anyone with the program has the key. Nothing decrypted
// from a file is trusted for that reason; the reader checks everything it takes from one.
//
// The key is product configuration, set once for the build: the CMake cache option ZEL_EFX_KEY
// (three 32-bit values) becomes the compile definition ZEL_EFX_KEY_WORDS read here and nowhere
// else. Files written under one key cannot be read under another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#ifndef ZEL_EFX_KEY_WORDS
#error "ZEL_EFX_KEY_WORDS (the effect file key, from the ZEL_EFX_KEY build option) is not defined"
#endif

namespace zel
{
inline constexpr std::array<uint32_t, 3> effectFileKeyWords{ZEL_EFX_KEY_WORDS};

/** The 12 key bytes: the three values in order, each least significant byte first. */
inline constexpr std::array<uint8_t, 12> effectFileKeyBytes()
{
    std::array<uint8_t, 12> bytes{};
    for (std::size_t w = 0; w < effectFileKeyWords.size(); ++w)
        for (std::size_t b = 0; b < 4; ++b)
            bytes[4 * w + b] = (uint8_t)(effectFileKeyWords[w] >> (8 * b));
    return bytes;
}
} // namespace zel
