// The control channel's message framing on Linux, and where its sockets live.
//
// Each control request travels as one SOCK_SEQPACKET message and each reply as another; the
// packets of ControlPacket.h ride inside them unchanged. Every header field is a little-endian
// 32-bit value at a byte offset from the start of the message. Both deliverables compile this
// header; messages are built and read only through the bounds-checked helpers below.
//
//   request  (kind 1)  magic, kind, id, code, input length, output length, then the input bytes
//   cancel   (kind 2)  the same 24 bytes with code and both lengths 0; no reply of its own
//   reply              magic, id, status, output length, then the output bytes
//
// A reply carries the whole output buffer when the status is a success and nothing otherwise.
// StreamOpen attaches its stream event (an eventfd) as one SCM_RIGHTS descriptor; the packet's
// event field holds the descriptor number as the client knows it.
#pragma once

#include "protocol/ControlPacket.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ctl::channel
{

constexpr uint32_t magic = 0x315A5454; // "TTZ1"

enum Kind : int32_t
{
    KindRequest = 1,
    KindCancel = 2,
};

// Request and cancel header.
constexpr size_t requestMagicOffset = 0;
constexpr size_t requestKindOffset = 4;
constexpr size_t requestIdOffset = 8;
constexpr size_t requestCodeOffset = 12;
constexpr size_t requestInputLengthOffset = 16;
constexpr size_t requestOutputLengthOffset = 20;
constexpr size_t requestHeaderBytes = 24;

// Reply header.
constexpr size_t replyMagicOffset = 0;
constexpr size_t replyIdOffset = 4;
constexpr size_t replyStatusOffset = 8;
constexpr size_t replyOutputLengthOffset = 12;
constexpr size_t replyHeaderBytes = 16;

constexpr uint32_t maxInputBytes = 65536;
constexpr uint32_t maxOutputBytes = 65536;
constexpr size_t maxRequestMessageBytes = requestHeaderBytes + maxInputBytes;
constexpr size_t maxReplyMessageBytes = replyHeaderBytes + maxOutputBytes;

//==============================================================================
// Names in the run folder. Each published device is a sub-folder named by its instance id,
// holding a text file with its service name and one socket per device interface.
constexpr std::string_view runFolderVariable = "TOLVAR_ZEL_RUN_DIR";
constexpr std::string_view runtimeFolderVariable = "XDG_RUNTIME_DIR";
constexpr std::string_view runtimeSubFolder = "tolvar-zel";
constexpr std::string_view fallbackFolderPrefix = "/tmp/tolvar-zel-";
constexpr std::string_view serviceFileName = "service";
constexpr std::string_view serviceName = "tolvar-zel-service";
constexpr std::string_view controlInterfaceName = "xmosctl";

/** The run folder: the explicit variable, else the user's runtime folder, else a per-user folder
    in /tmp. Empty variables count as unset. The caller passes getenv's results and its uid. */
inline std::string resolveRunFolder (const char* runFolderValue, const char* runtimeFolderValue, unsigned uid)
{
    if (runFolderValue != nullptr && *runFolderValue != 0)
        return runFolderValue;

    if (runtimeFolderValue != nullptr && *runtimeFolderValue != 0)
    {
        std::string folder (runtimeFolderValue);
        if (folder.back() != '/')
            folder += '/';
        return folder + std::string (runtimeSubFolder);
    }

    return std::string (fallbackFolderPrefix) + std::to_string (uid);
}

//==============================================================================
struct RequestHeader
{
    int32_t kind = KindRequest;
    uint32_t id = 0;
    uint32_t code = 0;
    uint32_t inputLength = 0;
    uint32_t outputLength = 0;
};

struct ReplyHeader
{
    uint32_t id = 0;
    int32_t status = 0;
    uint32_t outputLength = 0;
};

inline bool encodeRequestHeader (std::span<uint8_t> message, const RequestHeader& header) noexcept
{
    if (message.size() < requestHeaderBytes)
        return false;

    writeI32 (message, requestMagicOffset, static_cast<int32_t> (magic));
    writeI32 (message, requestKindOffset, header.kind);
    writeI32 (message, requestIdOffset, static_cast<int32_t> (header.id));
    writeI32 (message, requestCodeOffset, static_cast<int32_t> (header.code));
    writeI32 (message, requestInputLengthOffset, static_cast<int32_t> (header.inputLength));
    writeI32 (message, requestOutputLengthOffset, static_cast<int32_t> (header.outputLength));
    return true;
}

inline bool encodeReplyHeader (std::span<uint8_t> message, const ReplyHeader& header) noexcept
{
    if (message.size() < replyHeaderBytes)
        return false;

    writeI32 (message, replyMagicOffset, static_cast<int32_t> (magic));
    writeI32 (message, replyIdOffset, static_cast<int32_t> (header.id));
    writeI32 (message, replyStatusOffset, header.status);
    writeI32 (message, replyOutputLengthOffset, static_cast<int32_t> (header.outputLength));
    return true;
}

/** Reads a whole request or cancel message. Nothing comes back for a malformed one: a wrong
    magic or kind, lengths over the limits or not matching the message size, or a cancel with a
    code or lengths. */
inline std::optional<RequestHeader> decodeRequest (std::span<const uint8_t> message) noexcept
{
    if (message.size() < requestHeaderBytes)
        return std::nullopt;

    auto field = [message] (size_t offset) { return static_cast<uint32_t> (*readI32 (message, offset)); };

    if (field (requestMagicOffset) != magic)
        return std::nullopt;

    RequestHeader header;
    header.kind = static_cast<int32_t> (field (requestKindOffset));
    header.id = field (requestIdOffset);
    header.code = field (requestCodeOffset);
    header.inputLength = field (requestInputLengthOffset);
    header.outputLength = field (requestOutputLengthOffset);

    if (header.inputLength > maxInputBytes || header.outputLength > maxOutputBytes)
        return std::nullopt;

    if (message.size() - requestHeaderBytes != header.inputLength)
        return std::nullopt;

    if (header.kind == KindCancel)
    {
        if (header.code != 0 || header.inputLength != 0 || header.outputLength != 0)
            return std::nullopt;
    }
    else if (header.kind != KindRequest)
    {
        return std::nullopt;
    }

    return header;
}

/** Reads a whole reply message. Nothing comes back for a malformed one: a wrong magic, an
    output length over the limit or not matching the message size, or output bytes with a
    failure status. */
inline std::optional<ReplyHeader> decodeReply (std::span<const uint8_t> message) noexcept
{
    if (message.size() < replyHeaderBytes)
        return std::nullopt;

    if (static_cast<uint32_t> (*readI32 (message, replyMagicOffset)) != magic)
        return std::nullopt;

    ReplyHeader header;
    header.id = static_cast<uint32_t> (*readI32 (message, replyIdOffset));
    header.status = *readI32 (message, replyStatusOffset);
    header.outputLength = static_cast<uint32_t> (*readI32 (message, replyOutputLengthOffset));

    if (header.outputLength > maxOutputBytes || message.size() - replyHeaderBytes != header.outputLength)
        return std::nullopt;

    if (!isSuccess (header.status) && header.outputLength != 0)
        return std::nullopt;

    return header;
}

} // namespace ctl::channel
