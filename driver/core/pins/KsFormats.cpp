/*
 * Moves values between byte buffers and native types one byte at a time, so neither the host's
 * byte order nor the buffer's alignment matters. The read and write helpers check their bounds
 * before touching the buffer and report failure through an empty optional or false. The GUID and
 * range functions are built on them: they check the full length once, or own a buffer of the full
 * size, and can then ignore the results of the single fields.
 */
#include "driver/core/pins/KsFormats.h"

namespace tz::ks
{

std::optional<uint32_t> read32 (std::span<const uint8_t> b, size_t offset) noexcept
{
    // The offset is compared first because the subtraction is unsigned: with 3 bytes and offset 5,
    // size minus offset would wrap to a huge number and pass the second test.
    if (offset > b.size() || b.size() - offset < 4)
        return std::nullopt;
    // Each byte is widened to uint32_t before shifting; as a plain int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return uint32_t (b[offset]) | (uint32_t (b[offset + 1]) << 8) | (uint32_t (b[offset + 2]) << 16) |
           (uint32_t (b[offset + 3]) << 24);
}

std::optional<uint16_t> read16 (std::span<const uint8_t> b, size_t offset) noexcept
{
    if (offset > b.size() || b.size() - offset < 2)
        return std::nullopt;
    return uint16_t (b[offset] | (b[offset + 1] << 8));
}

std::optional<Guid> readGuid (std::span<const uint8_t> b, size_t offset) noexcept
{
    if (offset > b.size() || b.size() - offset < guidBytes)
        return std::nullopt;
    Guid g;
    // The 16-byte check above covers each of these reads, so the optionals can be dereferenced
    // directly.
    g.data1 = *read32 (b, offset);
    g.data2 = *read16 (b, offset + 4);
    g.data3 = *read16 (b, offset + 6);
    for (size_t i = 0; i < 8; ++i)
        g.data4[i] = b[offset + 8 + i];
    return g;
}

bool write32 (std::span<uint8_t> b, size_t offset, uint32_t v) noexcept
{
    if (offset > b.size() || b.size() - offset < 4)
        return false;
    // The lowest byte goes first: 0x11223344 is stored as 44 33 22 11.
    for (size_t i = 0; i < 4; ++i)
        b[offset + i] = uint8_t (v >> (8 * i));
    return true;
}

bool write16 (std::span<uint8_t> b, size_t offset, uint16_t v) noexcept
{
    if (offset > b.size() || b.size() - offset < 2)
        return false;
    b[offset] = uint8_t (v);
    b[offset + 1] = uint8_t (v >> 8);
    return true;
}

bool write64 (std::span<uint8_t> b, size_t offset, uint64_t v) noexcept
{
    // All 8 bytes are checked up front so that a short buffer is left untouched, not half written
    // by the first write32.
    if (offset > b.size() || b.size() - offset < 8)
        return false;
    write32 (b, offset, uint32_t (v));
    write32 (b, offset + 4, uint32_t (v >> 32));
    return true;
}

bool writeGuid (std::span<uint8_t> b, size_t offset, const Guid& g) noexcept
{
    if (offset > b.size() || b.size() - offset < guidBytes)
        return false;
    write32 (b, offset, g.data1);
    write16 (b, offset + 4, g.data2);
    write16 (b, offset + 6, g.data3);
    // Data4 is a byte array, so it is copied in order with no swapping, unlike the three integers
    // before it.
    for (size_t i = 0; i < 8; ++i)
        b[offset + 8 + i] = g.data4[i];
    return true;
}

std::array<uint8_t, audio_range::bytes> encodeAudioRange (const AudioRange& r) noexcept
{
    // Zero-filling sets the fields not written below, namely flags, sample size, reserved and the
    // 4 padding bytes at the end.
    std::array<uint8_t, audio_range::bytes> b{};
    write32 (b, data_range::formatSize, audio_range::bytes);
    writeGuid (b, data_range::majorFormat, r.majorFormat);
    writeGuid (b, data_range::subFormat, r.subFormat);
    writeGuid (b, data_range::specifier, r.specifier);
    write32 (b, audio_range::maximumChannels, r.maximumChannels);
    write32 (b, audio_range::minimumBitsPerSample, r.minimumBits);
    write32 (b, audio_range::maximumBitsPerSample, r.maximumBits);
    write32 (b, audio_range::minimumSampleFrequency, r.minimumRate);
    write32 (b, audio_range::maximumSampleFrequency, r.maximumRate);
    return b;
}

std::optional<AudioRange> decodeAudioRange (std::span<const uint8_t> b) noexcept
{
    // The last field ends at 84; the padding to 88 carries nothing.
    if (b.size() < audio_range::maximumSampleFrequency + 4)
        return std::nullopt;
    // With at least 84 bytes present no field read can fail. The range's own size field is not
    // consulted, only the span's length, and minimum and maximum are passed on without checking
    // their order.
    AudioRange r;
    r.majorFormat = *readGuid (b, data_range::majorFormat);
    r.subFormat = *readGuid (b, data_range::subFormat);
    r.specifier = *readGuid (b, data_range::specifier);
    r.maximumChannels = *read32 (b, audio_range::maximumChannels);
    r.minimumBits = *read32 (b, audio_range::minimumBitsPerSample);
    r.maximumBits = *read32 (b, audio_range::maximumBitsPerSample);
    r.minimumRate = *read32 (b, audio_range::minimumSampleFrequency);
    r.maximumRate = *read32 (b, audio_range::maximumSampleFrequency);
    return r;
}

} // namespace tz::ks
