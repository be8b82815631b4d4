/*
 * Computes test signals sample by sample; the tone's phase and the noise state carry over between
 * reads, so block sizes do not break the signal.
 */
#include "driver/sound/SignalSources.h"

#include <cmath>
#include <numbers>

namespace tz
{

void SilenceSource::read (std::span<int16_t> stereo) noexcept
{
    for (auto& s : stereo)
        s = 0;
}

ToneSource::ToneSource (double frequencyHz, int sampleRate, int amp)
    : increment (2.0 * std::numbers::pi * frequencyHz / (sampleRate > 0 ? sampleRate : 48000)),
      amplitude (amp < 0 ? 0 : (amp > 32767 ? 32767 : amp))
{
}

void ToneSource::read (std::span<int16_t> stereo) noexcept
{
    for (size_t i = 0; i + 1 < stereo.size(); i += 2)
    {
        const auto v = int16_t (std::lround (amplitude * std::sin (phase)));
        stereo[i] = v;
        stereo[i + 1] = v;
        phase += increment;
        // Keeps the phase small so that precision does not fade over a long run; 1000 Hz at 48000
        // wraps every 48 frames.
        if (phase >= 2.0 * std::numbers::pi)
            phase -= 2.0 * std::numbers::pi;
    }
}

// Xorshift never leaves state 0, so a zero seed becomes 1.
NoiseSource::NoiseSource (int amp, uint32_t seed)
    : state (seed == 0 ? 1 : seed), amplitude (amp < 0 ? 0 : (amp > 32767 ? 32767 : amp))
{
}

void NoiseSource::read (std::span<int16_t> stereo) noexcept
{
    for (auto& s : stereo)
    {
        // xorshift32: cheap, deterministic, good enough for a test signal
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const int centred = int (state & 0xFFFF) - 32768;
        // Amplitude 1000 gives -1000 to 999; even at 32767 the product fits in 32 bits.
        s = int16_t (centred * amplitude / 32768);
    }
}

} // namespace tz
