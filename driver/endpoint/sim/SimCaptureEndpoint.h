// The system's recording into a sample sink: the recording pin (2) is kept supplied with
// empty frames of `frameMilliseconds`, and what the driver filled goes to the sink.
#pragma once

#include "driver/endpoint/PinEndpoint.h"
#include "driver/sound/SampleSource.h"

namespace tz
{

class SimCaptureEndpoint : public PinEndpoint
{
public:
    SimCaptureEndpoint (AudioFilter& filter, SampleSink& sink, int frameMilliseconds = 10);

    void service() noexcept override;

private:
    SampleSink& sink;
};

} // namespace tz
