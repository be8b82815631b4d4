// The audio filter of one rate as the system opens it: it creates pin instances within the
// descriptor's limits (one instance of each streaming pin, none of the bridge pins) and
// answers the pins' data intersection against its ranges.
#pragma once

#include "driver/core/pins/AudioPin.h"
#include "driver/core/pins/FilterDescriptors.h"
#include "driver/core/pins/IntersectHandler.h"

#include <array>
#include <atomic>
#include <memory>

namespace tz
{

class RegisteredPins;

class AudioFilter
{
public:
    AudioFilter (int32_t rate, RegisteredPins& pins);

    int32_t rate() const noexcept { return sampleRate; }
    const FilterDescriptor& descriptor() const noexcept { return filter; }

    /** A new instance of pin `pinId` with a queue of `queueFrames` frames of `frameBytes`,
        in the stop state; nullptr for a pin that cannot be instantiated or has all its
        instances open. Each instance must be gone before the filter is. */
    std::unique_ptr<AudioPin> createPin (int pinId, int queueFrames, uint32_t frameBytes);

    /** The intersection of the caller's range with the pin's ranges, first match wins. */
    IntersectResult intersect (int pinId, std::span<const uint8_t> callerRange, std::span<uint8_t> output) const;

private:
    int32_t sampleRate;
    RegisteredPins& slots;
    FilterDescriptor filter;
    std::array<std::atomic<int>, 4> instances{};
};

} // namespace tz
