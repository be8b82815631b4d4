/*
 * Answers the audio filter's position and volume requests by reading and writing raw bytes at
 * fixed offsets. Each handler checks the buffer sizes first and returns a status with the byte
 * count to report. The volume handler tells basic support, set and get apart by the request flags,
 * in that order, and shares the level with its caller through an atomic.
 */
#include "driver/core/pins/PinProperties.h"

#include "driver/core/pins/KsFormats.h"
#include "protocol/ControlPacket.h"

namespace tz
{
namespace
{
// KSPROPERTY_DESCRIPTION (40), KSPROPERTY_MEMBERSHEADER (16), KSPROPERTY_STEPPING_LONG (16).
namespace basic_support
{
// Byte offsets into one 72-byte reply: a 40-byte description, a 16-byte members header and a
// 16-byte stepping range, back to back.
constexpr size_t accessFlags = 0;
constexpr size_t descriptionSize = 4;
constexpr size_t typeSet = 8; // GUID
constexpr size_t typeId = 24;
constexpr size_t typeFlags = 28;
constexpr size_t membersListCount = 32;
constexpr size_t reserved = 36;
constexpr size_t descriptionBytes = 40;

constexpr size_t membersFlags = 40;
constexpr size_t membersSize = 44;
constexpr size_t membersCount = 48;
constexpr size_t headerFlags = 52;

constexpr size_t steppingDelta = 56;
constexpr size_t steppingReserved = 60;
constexpr size_t signedMinimum = 64;
constexpr size_t signedMaximum = 68;
constexpr size_t fullBytes = 72;

constexpr uint32_t access = 0x203; // basic support, get, set
constexpr uint32_t variantInt32 = 3;
constexpr uint32_t steppedRanges = 2;
constexpr uint32_t multiChannel = 2;
} // namespace basic_support
} // namespace

PropertyResult getAudioPosition (uint64_t position, std::span<uint8_t> data) noexcept
{
    if (data.size() < 16)
        return {ctl::StatusBufferTooSmall, 0};
    ks::write64 (data, 0, position);
    ks::write64 (data, 8, position);
    return {ctl::StatusSuccess, 16};
}

PropertyResult setAudioPosition() noexcept
{
    return {ctl::StatusSuccess, 0};
}

PropertyResult handleVolumeLevel (std::span<const uint8_t> property, std::span<uint8_t> data,
                                  std::atomic<int32_t>& level) noexcept
{
    using namespace basic_support;
    if (property.size() < ks::property::nodeChannelBytes)
        return {ctl::StatusBufferTooSmall, 0};

    // The read results are dereferenced unchecked, which relies on the size test above.
    const uint32_t id = *ks::read32 (property, ks::property::id);
    const uint32_t flags = *ks::read32 (property, ks::property::flags);

    // Tested before the property id, so basic support is answered the same for whichever id the
    // request carries.
    if ((flags & ks::property::typeBasicSupport) != 0)
    {
        // The reply is cut to whole stages of 4, 40 or 72 bytes; a 50-byte buffer gets the first
        // 40.
        if (data.size() < 4)
            return {ctl::StatusInvalidParameter, 0};
        ks::write32 (data, accessFlags, access);
        if (data.size() < descriptionBytes)
            return {ctl::StatusSuccess, 4};

        // The full 72 is reported even when only 40 bytes fit, so the caller learns what size to
        // ask for.
        ks::write32 (data, descriptionSize, fullBytes);
        ks::writeGuid (data, typeSet, ks::propertyTypeSetGeneral);
        ks::write32 (data, typeId, variantInt32);
        ks::write32 (data, typeFlags, 0);
        ks::write32 (data, membersListCount, 1);
        ks::write32 (data, reserved, 0);
        if (data.size() < fullBytes)
            return {ctl::StatusSuccess, uint32_t (descriptionBytes)};

        ks::write32 (data, membersFlags, steppedRanges);
        // Size of the one stepping entry, offsets 56 to 71.
        ks::write32 (data, membersSize, 16);
        ks::write32 (data, membersCount, 1);
        ks::write32 (data, headerFlags, multiChannel);
        ks::write32 (data, steppingDelta, uint32_t (volume_range::step));
        ks::write32 (data, steppingReserved, 0);
        // The cast keeps the two's complement bits: -11520 is written as 0xFFFFD300.
        ks::write32 (data, signedMinimum, uint32_t (volume_range::minimum));
        ks::write32 (data, signedMaximum, uint32_t (volume_range::maximum));
        return {ctl::StatusSuccess, uint32_t (fullBytes)};
    }

    if (data.size() < 4)
        return {ctl::StatusBufferTooSmall, 0};
    if (id != ks::property::audioVolumeLevel)
        return {ctl::StatusInvalidParameter, 0};

    if ((flags & ks::property::typeSet) != 0)
    {
        level = int32_t (*ks::read32 (data, 0));
        return {ctl::StatusSuccess, 0};
    }

    ks::write32 (data, 0, uint32_t (level.load()));
    return {ctl::StatusSuccess, 4};
}

} // namespace tz
