/*
 * Turns two encoded ranges into one finished format, written straight into the caller's buffer.
 * The buffer size is settled first, then both ranges are decoded, and each of channels, rate and
 * bits is narrowed to the highest value both sides allow. The output is filled along the way, so
 * after a no-match it may hold a partial format and only the status counts.
 */
#include "driver/core/pins/IntersectHandler.h"

#include "driver/core/pins/KsFormats.h"
#include "protocol/ControlPacket.h"

#include <algorithm>
#include <cstring>

namespace tz
{

IntersectResult intersectAudioRange (std::span<const uint8_t> callerRange, std::span<const uint8_t> pinRange,
                                     std::span<uint8_t> out) noexcept
{
    using namespace ks;
    constexpr auto needed = uint32_t (wave_format::bytes);

    // An empty buffer is a size query: the answer is 104 bytes, given before either range is
    // looked at.
    if (out.empty())
        return {ctl::StatusBufferOverflow, needed};
    if (out.size() < needed)
        return {ctl::StatusBufferTooSmall, 0};

    // A caller's range too short to hold the audio fields meets nothing.
    const auto caller = decodeAudioRange (callerRange);
    const auto pin = decodeAudioRange (pinRange);
    if (!caller || !pin)
        return {ctl::StatusNoMatch, 0};

    // Decoding has already required 84 bytes of pinRange, so the 64-byte header can be copied
    // whole. Its size field still says 88 and is replaced by 104.
    std::memcpy (out.data(), pinRange.data(), data_range::bytes);
    write32 (out, data_range::formatSize, needed);

    const uint32_t channels = std::min (caller->maximumChannels, pin->maximumChannels);

    if (caller->maximumRate < pin->minimumRate || pin->maximumRate < caller->minimumRate)
        return {ctl::StatusNoMatch, 0};
    // The ranges overlap here, so the smaller maximum lies in both: a caller's 8000 to 96000
    // against a pin fixed at 48000 gives 48000.
    const uint32_t rate = std::min (caller->maximumRate, pin->maximumRate);

    if (caller->maximumBits < pin->minimumBits || pin->maximumBits < caller->minimumBits)
        return {ctl::StatusNoMatch, 0};
    const uint32_t bits = std::min (caller->maximumBits, pin->maximumBits);

    // Two channels of 16 bits give 2 * 16 / 8 = 4 bytes a frame, and at 48000 Hz 192000 bytes a
    // second.
    const auto blockAlign = uint16_t (channels * bits / 8);
    write16 (out, wave_format::formatTag, wave_format::tagExtensible);
    write16 (out, wave_format::channels, uint16_t (channels));
    write32 (out, wave_format::samplesPerSec, rate);
    write16 (out, wave_format::bitsPerSample, uint16_t (bits));
    write16 (out, wave_format::validBitsPerSample, uint16_t (bits));
    write16 (out, wave_format::blockAlign, blockAlign);
    write32 (out, wave_format::avgBytesPerSec, rate * blockAlign);
    write16 (out, wave_format::cbSize, wave_format::extensionBytes);
    writeGuid (out, wave_format::subFormat, subtypePcm);
    write32 (out, data_range::sampleSize, blockAlign);

    // Only stereo is accepted, because the channel mask below names just front left and front
    // right; a mono caller ends here with 1 channel.
    if (channels != 2)
        return {ctl::StatusNoMatch, 0};

    write32 (out, wave_format::channelMask, wave_format::frontLeftRight);
    return {ctl::StatusSuccess, needed};
}

} // namespace tz
