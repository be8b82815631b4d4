// The operation the IN engine calls once per completed capture transfer (one USB period),
// and the OUT stream's side of a period.
#pragma once

#include <cstdint>
#include <span>

namespace tz
{

class PeriodHandler
{
public:
    virtual ~PeriodHandler() = default;

    /** `deviceInput`: the period's stereo 16-bit bytes from the device, packet after packet;
        `packetLengths`: each IN packet's length. Runs in completion context; never two at
        once (the IN engine serialises it). */
    virtual void onPeriod (std::span<const uint8_t> deviceInput, std::span<const uint32_t> packetLengths) noexcept = 0;
};

class OutStream
{
public:
    virtual ~OutStream() = default;

    /** The last period's IN packet lengths, which silence packets copy. */
    virtual void noteInPacketLengths (std::span<const uint32_t> lengths) noexcept = 0;

    /** Restarts the OUT stream if no OUT transfer is in flight. */
    virtual void kick() noexcept = 0;
};

} // namespace tz
