// The kernel-streaming structures the audio filter's handlers read and write, as byte
// layouts with named offsets (all little-endian), the identifiers they carry, and
// bounds-checked field access.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tz::ks
{

/** A GUID in its 16-byte wire form: Data1 (32-bit), Data2, Data3 (16-bit), Data4 (8 bytes). */
struct Guid
{
    uint32_t data1 = 0;
    uint16_t data2 = 0, data3 = 0;
    std::array<uint8_t, 8> data4{};

    bool operator== (const Guid&) const = default;
};

constexpr size_t guidBytes = 16;

// Format identifiers.
constexpr Guid formatTypeAudio{0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr Guid subtypePcm{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr Guid subtypeAnalog{0x6DBA3190, 0x67BD, 0x11CF, {0xA0, 0xF7, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4}};
constexpr Guid specifierWaveFormatEx{0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr Guid specifierDSound{0x518590A2, 0xA184, 0x11D0, {0x85, 0x22, 0x00, 0xC0, 0x4F, 0xD9, 0xBA, 0xF3}};
constexpr Guid specifierNone{0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Categories, node types, names and property sets.
constexpr Guid categoryAudio{0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr Guid categoryRender{0x65E8773E, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr Guid categoryCapture{0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr Guid nodeSpeaker{0xDFF21CE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr Guid nodeMicrophone{0xDFF21BE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr Guid nodeDac{0x507AE360, 0xC554, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr Guid nodeAdc{0x4D837FE0, 0xC555, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr Guid nodeVolume{0x3A5ACC00, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr Guid nameFilter{0x9B365890, 0x165F, 0x11D0, {0xA1, 0x95, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4}};
constexpr Guid propertySetAudio{0x45FFAAA0, 0x6E1B, 0x11D0, {0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr Guid propertyTypeSetGeneral{0x97E99BA0, 0xBDEA, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};

// KSDATARANGE / KSDATAFORMAT header (64 bytes).
namespace data_range
{
constexpr size_t formatSize = 0;
constexpr size_t flags = 4;
constexpr size_t sampleSize = 8;
constexpr size_t reserved = 12;
constexpr size_t majorFormat = 16;
constexpr size_t subFormat = 32;
constexpr size_t specifier = 48;
constexpr size_t bytes = 64;
} // namespace data_range

// KSDATARANGE_AUDIO (88 bytes: the header, five values, padding to 8-byte alignment).
namespace audio_range
{
constexpr size_t maximumChannels = 64;
constexpr size_t minimumBitsPerSample = 68;
constexpr size_t maximumBitsPerSample = 72;
constexpr size_t minimumSampleFrequency = 76;
constexpr size_t maximumSampleFrequency = 80;
constexpr size_t bytes = 88;
} // namespace audio_range

// KSDATAFORMAT_WAVEFORMATEXTENSIBLE (104 bytes): the header, then WAVEFORMATEXTENSIBLE.
namespace wave_format
{
constexpr size_t formatTag = 64; // 16-bit
constexpr size_t channels = 66;  // 16-bit
constexpr size_t samplesPerSec = 68;
constexpr size_t avgBytesPerSec = 72;
constexpr size_t blockAlign = 76;         // 16-bit
constexpr size_t bitsPerSample = 78;      // 16-bit
constexpr size_t cbSize = 80;             // 16-bit
constexpr size_t validBitsPerSample = 82; // 16-bit
constexpr size_t channelMask = 84;
constexpr size_t subFormat = 88;
constexpr size_t bytes = 104;

constexpr uint16_t tagExtensible = 0xFFFE;
constexpr uint16_t extensionBytes = 22;
constexpr uint32_t frontLeftRight = 3;
} // namespace wave_format

// KSPROPERTY (24 bytes) and its node/channel extensions.
namespace property
{
constexpr size_t set = 0;
constexpr size_t id = 16;
constexpr size_t flags = 20;
constexpr size_t bytes = 24;
constexpr size_t nodeChannelBytes = 40; // KSNODEPROPERTY_AUDIO_CHANNEL

constexpr uint32_t typeGet = 0x1;
constexpr uint32_t typeSet = 0x2;
constexpr uint32_t typeBasicSupport = 0x200;

constexpr uint32_t audioVolumeLevel = 4;
constexpr uint32_t audioPosition = 5;
} // namespace property

// Field access; reads outside the buffer give nothing, writes outside it do nothing.
std::optional<uint32_t> read32 (std::span<const uint8_t> b, size_t offset) noexcept;
std::optional<uint16_t> read16 (std::span<const uint8_t> b, size_t offset) noexcept;
std::optional<Guid> readGuid (std::span<const uint8_t> b, size_t offset) noexcept;
bool write32 (std::span<uint8_t> b, size_t offset, uint32_t value) noexcept;
bool write16 (std::span<uint8_t> b, size_t offset, uint16_t value) noexcept;
bool write64 (std::span<uint8_t> b, size_t offset, uint64_t value) noexcept;
bool writeGuid (std::span<uint8_t> b, size_t offset, const Guid& g) noexcept;

/** An audio data range in its 88-byte form. */
struct AudioRange
{
    Guid majorFormat = formatTypeAudio;
    Guid subFormat = subtypePcm;
    Guid specifier = specifierWaveFormatEx;
    uint32_t maximumChannels = 2;
    uint32_t minimumBits = 16, maximumBits = 16;
    uint32_t minimumRate = 0, maximumRate = 0;
};

std::array<uint8_t, audio_range::bytes> encodeAudioRange (const AudioRange& range) noexcept;
std::optional<AudioRange> decodeAudioRange (std::span<const uint8_t> bytes) noexcept;

} // namespace tz::ks
