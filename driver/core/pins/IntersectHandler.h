// The streaming pins' data intersection: given the caller's audio range and one of the
// pin's ranges, the one format both can use, as a 104-byte WAVEFORMATEXTENSIBLE data format.
#pragma once

#include <cstdint>
#include <span>

namespace tz
{

struct IntersectResult
{
    int32_t status = 0;
    uint32_t bytes = 0; // size reported to the caller
};

IntersectResult intersectAudioRange (std::span<const uint8_t> callerRange, std::span<const uint8_t> pinRange,
                                     std::span<uint8_t> output) noexcept;

} // namespace tz
