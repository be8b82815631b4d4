// Where simulated audio comes from: the sim device's microphone and the render endpoint's
// playback. Sources fill interleaved stereo 16-bit frames and never allocate while reading.
#pragma once

#include <cstdint>
#include <span>

namespace tz
{

class SampleSource
{
public:
    virtual ~SampleSource() = default;

    /** Fills the whole span (left/right pairs). */
    virtual void read (std::span<int16_t> stereo) noexcept = 0;
};

/** Where simulated audio goes: the sim device's headphones, the capture endpoint. */
class SampleSink
{
public:
    virtual ~SampleSink() = default;
    virtual void write (std::span<const int16_t> stereo) noexcept = 0;
};

} // namespace tz
