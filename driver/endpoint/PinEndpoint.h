// What every endpoint shares: one streaming pin of the audio filter, opened with a queue of
// frames of `frameMilliseconds` of stereo 16-bit audio and walked to RUN; closing walks it back
// to STOP. The subclasses say how `service` moves the frames.
#pragma once

#include "driver/core/pins/AudioFilter.h"
#include "driver/endpoint/AudioEndpoint.h"

#include <memory>
#include <vector>

namespace tz
{

class PinEndpoint : public AudioEndpoint
{
public:
    static constexpr int defaultQueueFrames = 4;

    ~PinEndpoint() override;

    int32_t open() override;
    void close() override;
    bool isOpen() const noexcept final { return pin != nullptr; }

    const AudioPin* openPin() const noexcept { return pin.get(); }

protected:
    PinEndpoint (AudioFilter& filter, int pinId, int frameMilliseconds, int queueFrames = defaultQueueFrames);

    const uint32_t frameBytes;
    std::unique_ptr<AudioPin> pin;
    std::vector<int16_t> samples; // one frame's worth

private:
    AudioFilter& filter;
    const int pinId;
    const int queueFrames;
};

} // namespace tz
