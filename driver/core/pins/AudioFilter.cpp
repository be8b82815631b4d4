/*
 * Serves pins and format answers from one descriptor built for the rate at construction. A pin id
 * indexes both the descriptor's pins and the open counts, so the pins must stand in id order. Each
 * pin made here points into those counts and lowers its own when destroyed.
 */
#include "driver/core/pins/AudioFilter.h"

#include "protocol/ControlPacket.h"

namespace tz
{

AudioFilter::AudioFilter (int32_t rate, RegisteredPins& pins)
    : sampleRate (rate), slots (pins), filter (audioFilterDescriptor (rate))
{
}

std::unique_ptr<AudioPin> AudioFilter::createPin (int pinId, int queueFrames, uint32_t frameBytes)
{
    if (pinId < 0 || size_t (pinId) >= filter.pins.size())
        return nullptr;

    const auto& pin = filter.pins[size_t (pinId)];
    auto& open = instances[size_t (pinId)];
    // fetch_add returns the count before this call: with one instance possible, the first caller
    // sees 0 and gets the pin, the next sees 1 and is refused.
    if (!pin.streaming || open.fetch_add (1) >= pin.instancesPossible)
    {
        --open;
        return nullptr;
    }
    return std::make_unique<AudioPin> (pinId, slots, queueFrames, frameBytes, &open);
}

IntersectResult AudioFilter::intersect (int pinId, std::span<const uint8_t> callerRange,
                                        std::span<uint8_t> output) const
{
    if (pinId < 0 || size_t (pinId) >= filter.pins.size())
        return {ctl::StatusNoMatch, 0};

    IntersectResult last{ctl::StatusNoMatch, 0};
    for (const auto& range : filter.pins[size_t (pinId)].streamingRanges)
    {
        const auto bytes = ks::encodeAudioRange (range);
        last = intersectAudioRange (callerRange, bytes, output);
        // A size query or a short buffer also stops here, since its answer does not depend on the
        // range.
        if (last.status != ctl::StatusNoMatch)
            return last;
    }
    return last;
}

} // namespace tz
