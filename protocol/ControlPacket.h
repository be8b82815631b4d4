// The control packet protocol between ZEL Audio and tolvar-zel.
//
// This header is the one definition of the wire format. Both deliverables compile it; it links
// nothing. Every multi-byte field is little-endian; unless noted a field is a signed 32-bit
// value at a byte offset from the start of the buffer. Packets are built and read only through
// the bounds-checked helpers at the end of this file, never through casts of raw buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ctl
{
// The tables below are aligned by hand so that offsets and values read as columns.
// clang-format off

//==============================================================================
// Completion statuses (NTSTATUS values, carried as signed 32-bit).
enum Status : int32_t
{
    StatusSuccess              = 0,
    StatusPending              = 0x00000103,
    StatusBufferOverflow       = static_cast<int32_t> (0x80000005u),
    StatusUnsuccessful         = static_cast<int32_t> (0xC0000001u),
    StatusInvalidParameter     = static_cast<int32_t> (0xC000000Du),
    StatusInvalidDeviceRequest = static_cast<int32_t> (0xC0000010u),
    StatusBufferTooSmall       = static_cast<int32_t> (0xC0000023u),
    StatusInsufficientResources = static_cast<int32_t> (0xC000009Au),
    StatusCancelled            = static_cast<int32_t> (0xC0000120u),
    StatusIoTimeout            = static_cast<int32_t> (0xC00000B5u),
    StatusDeviceNotConnected   = static_cast<int32_t> (0xC000009Du),
    StatusNoMatch              = static_cast<int32_t> (0xC0000272u),
};

constexpr bool isSuccess (int32_t status) noexcept { return status >= 0; }

//==============================================================================
// The three private control codes (device type 0x22, any access, METHOD_NEITHER).
enum ControlCode : uint32_t
{
    IoctlAsioStream     = 0x2214CB,
    IoctlUsbPassthrough = 0x2214CF,
    IoctlDeviceSettings = 0x2214D3,
};

//==============================================================================
// Stream channel: six 16-bit channels, interleaved, 12 bytes per frame.
constexpr int frameChannels = 6;
constexpr int frameBytes = 12;
constexpr int streamBitsPerSample = 16;

// IOCTL_ASIO_STREAM commands (code at +0, token at +4 for all but StreamOpen).
enum StreamCommand : int32_t
{
    StreamOpen  = 1,
    StreamClose = 2,
    StreamRead  = 3,
    StreamWrite = 4,
    StreamHold  = 5,
    StreamStart = 6,
    StreamStop  = 7,
};

namespace stream
{
    // Request and reply lengths the program uses.
    constexpr uint32_t openLength = 256;
    constexpr uint32_t holdLength = 512;
    constexpr uint32_t dataLength = 46080; // StreamRead and StreamWrite, 3840 frames
    constexpr uint32_t shortLength = 16;   // StreamClose, StreamStart, StreamStop

    // Request fields.
    constexpr size_t codeOffset = 0;
    constexpr size_t tokenOffset = 4;
    constexpr size_t openEventOffset = 8;      // 64-bit event handle, 0 = none
    constexpr size_t writeCountOffset = 8;     // StreamWrite byte count
    constexpr size_t writeDataOffset = 12;     // StreamWrite frames

    // StreamOpen reply.
    constexpr size_t openReplyToken = 0;
    constexpr size_t openReplyRate = 4;
    constexpr size_t openReplyBits = 8;
    constexpr size_t openReplyChannels = 12;
    constexpr size_t openReplyBufferSize = 16;

    // StreamRead reply.
    constexpr size_t readReplyCount = 0;
    constexpr size_t readReplyData = 4;

    // StreamWrite reply, when the caller passes room for it: the writes the driver has dropped
    // on this stream since it was opened, this one included (unsigned, wrapping). A write
    // that is dropped still succeeds, so this is how the program learns of it.
    constexpr size_t writeReplyDropped = 0;

    constexpr int32_t maxReadBytes = 10584;    // 882 frames, 20 ms at 44.1 kHz
    constexpr int32_t maxWriteBytes = 46080;
    constexpr int32_t ringBytes = 92160;       // either stream ring, both sides
}

//==============================================================================
// IOCTL_USB_PASSTHROUGH commands.
enum PassthroughCommand : int32_t
{
    EndpointRead     = 21,
    EndpointWrite    = 22,
    EndpointsPresent = 25,
    ControlTransfer  = 26,
    RoutingGet       = 27,
    RoutingSet       = 28,
};

namespace passthrough
{
    constexpr uint32_t controlTransferLength = 256;
    constexpr size_t urbFunctionOffset = 4;   // byte
    constexpr size_t requestOffset = 8;       // byte
    constexpr size_t valueOffset = 12;        // 16 bits
    constexpr size_t indexOffset = 16;        // 16 bits
    constexpr size_t lengthOffset = 20;       // data stage, at most 64
    constexpr size_t directionOffset = 24;    // byte: 0 host-to-device, else device-to-host
    constexpr size_t dataOffset = 32;         // up to 64 bytes host-to-device
    constexpr int32_t maxDataStage = 64;

    constexpr size_t endpointReplyBytes = 64;
    constexpr size_t endpointMessageBytes = 8;

    constexpr int routingEntries = 324;       // index d*108 + i*18 + s*6 + j
    constexpr size_t routingBytes = routingEntries * 4;
    constexpr size_t routingSetDataOffset = 4;
}

//==============================================================================
// IOCTL_DEVICE_SETTINGS: kind at +0, sub-code at +4, values from +8.
enum SettingsKind : int32_t
{
    SettingsSet = 23,
    SettingsGet = 24,
};

enum SettingsSubCode : int32_t
{
    SetSampleRate        = '0',
    SetAsioBuffer        = '1',
    SetUsbBuffer         = '2',
    GetDeviceInfo        = '3',
    SetStopStreaming     = '4',
    SetResetAsioStream   = '5',
    SetReservedFlag      = '6',
    SetSwitchMonitor     = '7',
    SetSwitchDodge       = '8',
    SetVolume            = '9',
    GetMixerState        = ':',
    SetSwitchProcessMusic = ';',
    SetSwitchCloseMic    = '<',
    SetSwitchCloseMusic  = '=',
    SetSwitchCloseLive   = '>',
    SetSwitchCloseInrec  = '?',
    SetSwitchMic6DB      = '@',
    SetSwitchLrReverse   = 'A',
    GetDriverIdentity    = 'B',
    SetVendorRequest     = 'C',
};

// Volume selectors of SetVolume (+8), level in percent at +12 (0..150).
enum VolumeWhich : int32_t
{
    VolumePlay12   = 1,
    VolumePlay34   = 2,
    VolumePlayMain = 3,
    VolumeRecMain  = 4,
    VolumeRec12    = 5,
};

namespace settings
{
    constexpr uint32_t length = 128;          // every settings request and reply

    constexpr size_t kindOffset = 0;
    constexpr size_t subCodeOffset = 4;
    constexpr size_t valueOffset = 8;
    constexpr size_t secondValueOffset = 12;

    // SetVendorRequest fields.
    constexpr size_t vendorUrbFunctionOffset = 8;   // byte
    constexpr size_t vendorRequestOffset = 12;      // byte
    constexpr size_t vendorValueOffset = 16;        // 16 bits
    constexpr size_t vendorIndexOffset = 20;        // 16 bits
    constexpr size_t vendorReplyBytes = 4;
    constexpr int32_t vendorTransferBytes = 64;

    // GetDeviceInfo ('3') reply.
    constexpr size_t infoVendorId = 0;
    constexpr size_t infoProductId = 4;
    constexpr size_t infoReserved = 8;
    constexpr size_t infoSampleRate = 12;
    constexpr size_t infoUsbBuffer = 16;
    constexpr size_t infoAsioBuffer = 20;
    constexpr size_t infoStopped = 24;
    constexpr size_t infoStreamState = 28;   // 0 closed, 1 open, 2 open and running
    constexpr size_t infoVariant = 32;

    // GetMixerState (':') reply, one dword each in this order.
    constexpr size_t mixerFieldCount = 14;

    constexpr size_t identityValues = 11;    // GetDriverIdentity ('B')

    constexpr int32_t productVendorId = 0x3206;
    constexpr int32_t productProductId = 0x6002;

    constexpr int32_t urbFunctionVendorDevice = 0x17;
    constexpr int32_t vendorRequestProcessingOn = 0x41;
    constexpr int32_t vendorRequestDeviceEvent = 0x42;
}

//==============================================================================
// Bounds-checked field access. Reads outside the buffer give nothing; writes outside it do
// nothing and report false.
inline std::optional<int32_t> readI32 (std::span<const uint8_t> buffer, size_t offset) noexcept
{
    if (offset > buffer.size() || buffer.size() - offset < 4)
        return std::nullopt;

    const auto* p = buffer.data() + offset;
    return static_cast<int32_t> (uint32_t (p[0]) | (uint32_t (p[1]) << 8) | (uint32_t (p[2]) << 16) | (uint32_t (p[3]) << 24));
}

inline std::optional<int64_t> readI64 (std::span<const uint8_t> buffer, size_t offset) noexcept
{
    const auto low = readI32 (buffer, offset);
    const auto high = readI32 (buffer, offset + 4);

    if (! low || ! high)
        return std::nullopt;

    return static_cast<int64_t> ((uint64_t (uint32_t (*high)) << 32) | uint32_t (*low));
}

inline bool writeI32 (std::span<uint8_t> buffer, size_t offset, int32_t value) noexcept
{
    if (offset > buffer.size() || buffer.size() - offset < 4)
        return false;

    const auto v = static_cast<uint32_t> (value);
    auto* p = buffer.data() + offset;
    p[0] = uint8_t (v);
    p[1] = uint8_t (v >> 8);
    p[2] = uint8_t (v >> 16);
    p[3] = uint8_t (v >> 24);
    return true;
}

inline bool writeI64 (std::span<uint8_t> buffer, size_t offset, int64_t value) noexcept
{
    if (offset > buffer.size() || buffer.size() - offset < 8)
        return false;

    writeI32 (buffer, offset, static_cast<int32_t> (uint64_t (value) & 0xffffffffu));
    writeI32 (buffer, offset + 4, static_cast<int32_t> (uint64_t (value) >> 32));
    return true;
}

//==============================================================================
// Settings packets as the program builds them: 128 bytes, zero-filled.
using SettingsPacket = std::array<uint8_t, settings::length>;

inline SettingsPacket makeSettingsGet (SettingsSubCode subCode) noexcept
{
    SettingsPacket p {};
    writeI32 (p, settings::kindOffset, SettingsGet);
    writeI32 (p, settings::subCodeOffset, subCode);
    return p;
}

inline SettingsPacket makeSettingsSet (SettingsSubCode subCode, int32_t value, int32_t secondValue = 0) noexcept
{
    SettingsPacket p {};
    writeI32 (p, settings::kindOffset, SettingsSet);
    writeI32 (p, settings::subCodeOffset, subCode);
    writeI32 (p, settings::valueOffset, value);
    writeI32 (p, settings::secondValueOffset, secondValue);
    return p;
}

inline SettingsPacket makeVendorRequest (int32_t urbFunction, int32_t request, int32_t value, int32_t index) noexcept
{
    SettingsPacket p {};
    writeI32 (p, settings::kindOffset, SettingsSet);
    writeI32 (p, settings::subCodeOffset, SetVendorRequest);
    writeI32 (p, settings::vendorUrbFunctionOffset, urbFunction & 0xff);
    writeI32 (p, settings::vendorRequestOffset, request & 0xff);
    writeI32 (p, settings::vendorValueOffset, value & 0xffff);
    writeI32 (p, settings::vendorIndexOffset, index & 0xffff);
    return p;
}

// The device information reply ('3').
struct DeviceInfo
{
    int32_t vendorId = 0, productId = 0, reserved = 0, sampleRate = 0, usbBuffer = 0,
            asioBuffer = 0, stopped = 0, streamState = 0, variant = 0;
};

inline DeviceInfo decodeDeviceInfo (std::span<const uint8_t> reply) noexcept
{
    auto at = [reply] (size_t offset) { return readI32 (reply, offset).value_or (0); };
    return { at (settings::infoVendorId), at (settings::infoProductId), at (settings::infoReserved),
             at (settings::infoSampleRate), at (settings::infoUsbBuffer), at (settings::infoAsioBuffer),
             at (settings::infoStopped), at (settings::infoStreamState), at (settings::infoVariant) };
}

// The mixer state reply (':'), fields in wire order.
struct MixerState
{
    int32_t switchMonitor = 0, switchDodge = 0, play12vol = 0, play34vol = 0, playmainvol = 0,
            recmainvol = 0, rec12vol = 0, switchProcessMusic = 0, switchCloseMic = 0,
            switchCloseMusic = 0, switchCloseLive = 0, switchCloseInrec = 0, switchMic6DB = 0,
            switchLrReverse = 0;
};

inline MixerState decodeMixerState (std::span<const uint8_t> reply) noexcept
{
    auto at = [reply] (size_t index) { return readI32 (reply, index * 4).value_or (0); };
    return { at (0), at (1), at (2), at (3), at (4), at (5), at (6),
             at (7), at (8), at (9), at (10), at (11), at (12), at (13) };
}

// clang-format on
} // namespace ctl
