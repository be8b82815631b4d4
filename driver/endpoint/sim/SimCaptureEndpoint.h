// The system's recording into a sample sink: the recording pin (2) is kept supplied with
// empty frames of `frameMilliseconds`, and what the driver filled goes to the sink.
#pragma once

#include "driver/core/AudioFilter.h"
#include "driver/endpoint/AudioEndpoint.h"
#include "driver/sound/SampleSource.h"

#include <memory>
#include <vector>

namespace tz
{

class SimCaptureEndpoint : public AudioEndpoint
{
public:
    static constexpr int queueFrames = 4;

    SimCaptureEndpoint (AudioFilter& filter, SampleSink& sink, int frameMilliseconds = 10);
    ~SimCaptureEndpoint() override;

    int32_t open() override;
    void close() override;
    bool isOpen() const noexcept override { return pin != nullptr; }
    void service() noexcept override;

    const AudioPin* openPin() const noexcept { return pin.get(); }

private:
    AudioFilter& filter;
    SampleSink& sink;
    uint32_t frameBytes;
    std::unique_ptr<AudioPin> pin;
    std::vector<int16_t> samples; // one frame's worth, for the sink
};

} // namespace tz
