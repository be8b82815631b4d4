// The one rule every private control command follows before it touches a buffer: the
// caller's input must hold every field the command reads and its reply buffer every field the
// command writes. The lengths are the caller's own; nothing in a packet can widen them.
#pragma once

#include "driver/kernel/IoRequest.h"
#include "protocol/ControlPacket.h"

#include <cstddef>

namespace tz
{

/** StatusSuccess when the request carries at least `inputBytes` and offers at least
    `outputBytes` of reply; StatusBufferTooSmall otherwise. */
inline int32_t checkLengths (IoRequest& request, size_t inputBytes, size_t outputBytes) noexcept
{
    return request.input().size() >= inputBytes && request.output().size() >= outputBytes ? ctl::StatusSuccess
                                                                                          : ctl::StatusBufferTooSmall;
}

/** A dword of the request; 0 where the request is too short (callers check lengths first). */
inline int32_t requestField (const IoRequest& request, size_t offset) noexcept
{
    return ctl::readI32 (request.input(), offset).value_or (0);
}

} // namespace tz
