// What the plug-in list and its scanner process ("zel-plugin-scan") say to each other over the
// scanner's standard input and output. Both sides compile this one definition.
//
// A message is a frame:
//   offset 0  2 bytes  magic 'Z' 'S'
//   offset 2  1 byte   kind (FrameKind)
//   offset 3  1 byte   0
//   offset 4  4 bytes  payload length, little endian, at most maxPayloadBytes
//   offset 8           payload
// Payload fields are laid out one after another: a string is a 4-byte little-endian length (at
// most maxStringBytes) and that many bytes of UTF-8; an integer is 4 or 8 bytes little endian.
//
// The list sends one scanRequest at a time (format name, the file or bundle, and the one plug-in
// of the bundle to read, or nothing for all). The scanner answers with a stepDone after each
// slow step that is not a plug-in's own (making a format, reading a bundle's description), one
// pluginFound per type it found and made, each as soon as it is made, then one scanDone carrying
// the number of pluginFound frames it sent. Anything else, or no answer within the time limit of
// the request or of the last answer, is the plug-in's fault.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace zel::ScanWire
{

constexpr uint8_t magic0 = 'Z';
constexpr uint8_t magic1 = 'S';
constexpr size_t magicOffset = 0;
constexpr size_t kindOffset = 2;
constexpr size_t reservedOffset = 3;
constexpr size_t lengthOffset = 4;
constexpr size_t headerBytes = 8;

/** A plug-in description is well under a kilobyte; a frame near this is not one of ours. */
constexpr uint32_t maxPayloadBytes = 1024 * 1024;
constexpr uint32_t maxStringBytes = 64 * 1024;

enum class FrameKind : uint8_t
{
    scanRequest = 1, ///< list to scanner: format name, file or bundle, plug-in (may be empty)
    pluginFound = 2, ///< scanner to list: one plug-in description
    scanDone = 3,    ///< scanner to list: the count of pluginFound frames sent for the request
    stepDone = 4     ///< scanner to list: still at work (empty payload)
};

struct Frame
{
    FrameKind kind;
    std::vector<uint8_t> payload;
};

struct ScanRequest
{
    juce::String formatName;
    juce::String fileOrIdentifier;
    juce::String plugin; ///< one plug-in of an LV2 bundle (its URI); empty for every one
};

/** The whole frame, header included. */
std::vector<uint8_t> encodeFrame (FrameKind kind, const std::vector<uint8_t>& payload);

std::vector<uint8_t> encodeRequest (const ScanRequest&);
std::vector<uint8_t> encodeFound (const juce::PluginDescription&);
std::vector<uint8_t> encodeDone (uint32_t numFound);
std::vector<uint8_t> encodeStepDone();

/** Payload decoders: nothing when the payload is short, has bytes left over, or holds a
    string over its bound or of invalid UTF-8. */
std::optional<ScanRequest> decodeRequest (const std::vector<uint8_t>& payload);
std::optional<juce::PluginDescription> decodeFound (const std::vector<uint8_t>& payload);
std::optional<uint32_t> decodeDone (const std::vector<uint8_t>& payload);

/** Cuts a byte stream into frames as it arrives. Once the stream holds something that is not
    a frame (a wrong magic, reserved byte or kind, a length over the bound) it stays broken. */
class FrameReader
{
public:
    void append (const uint8_t* data, size_t size);

    /** The next complete frame, if one has arrived. */
    std::optional<Frame> next();

    bool isBroken() const noexcept { return broken; }

    /** Bytes received that are not yet part of a returned frame. */
    size_t pendingBytes() const noexcept { return buffer.size(); }

private:
    std::vector<uint8_t> buffer;
    bool broken = false;
};

} // namespace zel::ScanWire
