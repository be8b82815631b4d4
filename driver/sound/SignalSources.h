// Generated sources: silence, a sine tone, and deterministic white noise.
#pragma once

#include "driver/sound/SampleSource.h"

namespace tz
{

class SilenceSource : public SampleSource
{
public:
    void read (std::span<int16_t> stereo) noexcept override;
};

class ToneSource : public SampleSource
{
public:
    /** `amplitude` in sample units (0..32767). */
    ToneSource (double frequencyHz, int sampleRate, int amplitude);
    void read (std::span<int16_t> stereo) noexcept override;

private:
    double phase = 0, increment = 0;
    int amplitude = 0;
};

class NoiseSource : public SampleSource
{
public:
    NoiseSource (int amplitude, uint32_t seed = 1);
    void read (std::span<int16_t> stereo) noexcept override;

private:
    uint32_t state;
    int amplitude;
};

} // namespace tz
