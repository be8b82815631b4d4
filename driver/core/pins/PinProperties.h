// The audio filter's two properties as handlers over the request's bytes: the streaming
// pins' position (bytes the mixer moved) and the volume node's level, which is stored and
// reported but does not change the audio.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

namespace tz
{

struct PropertyResult
{
    int32_t status = 0;
    uint32_t bytes = 0; // size reported to the caller
};

/** Get: PlayOffset and WriteOffset, both the pin's byte counter. */
PropertyResult getAudioPosition (uint64_t position, std::span<uint8_t> data) noexcept;

/** Set: accepted and ignored. */
PropertyResult setAudioPosition() noexcept;

/** Get, set or basic support of the volume level, chosen by the request's flags.
    `property` is the KSNODEPROPERTY_AUDIO_CHANNEL request (at least 40 bytes). */
PropertyResult handleVolumeLevel (std::span<const uint8_t> property, std::span<uint8_t> data,
                                  std::atomic<int32_t>& level) noexcept;

namespace volume_range
{
constexpr int32_t minimum = -11520;
constexpr int32_t maximum = 0;
constexpr int32_t step = 1;
} // namespace volume_range

} // namespace tz
