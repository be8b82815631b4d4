// System playback from a sample source: the playback pin (0) is kept fed with frames of
// `frameMilliseconds` of stereo 16-bit audio read from the source.
#pragma once

#include "driver/core/AudioFilter.h"
#include "driver/endpoint/AudioEndpoint.h"
#include "driver/sound/SampleSource.h"

#include <memory>
#include <vector>

namespace tz
{

class SimRenderEndpoint : public AudioEndpoint
{
public:
    static constexpr int queueFrames = 4;

    SimRenderEndpoint (AudioFilter& filter, SampleSource& source, int frameMilliseconds = 10);
    ~SimRenderEndpoint() override;

    int32_t open() override;
    void close() override;
    bool isOpen() const noexcept override { return pin != nullptr; }
    void service() noexcept override;

    const AudioPin* openPin() const noexcept { return pin.get(); }

private:
    AudioFilter& filter;
    SampleSource& source;
    uint32_t frameBytes;
    std::unique_ptr<AudioPin> pin;
    std::vector<int16_t> samples; // one frame's worth, read from the source
};

} // namespace tz
