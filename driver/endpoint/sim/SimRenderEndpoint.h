// System playback from a sample source: the playback pin (0) is kept fed with frames of
// `frameMilliseconds` of stereo 16-bit audio read from the source.
#pragma once

#include "driver/endpoint/PinEndpoint.h"
#include "driver/sound/SampleSource.h"

namespace tz
{

class SimRenderEndpoint : public PinEndpoint
{
public:
    SimRenderEndpoint (AudioFilter& filter, SampleSource& source, int frameMilliseconds = 10);

    void service() noexcept override;

private:
    SampleSource& source;
};

} // namespace tz
