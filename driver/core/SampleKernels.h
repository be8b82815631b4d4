// The mixer's sample loops: plain loops over contiguous 16-bit samples, compiled apart with
// full optimisation and an AVX2 variant chosen at run time, so that they vectorise. Audio is
// kept as channel pairs (left/right interleaved, 2 samples a frame); samples in byte buffers
// (USB packets, pin frames, rings) are little-endian and may sit at any address. Every
// result saturates to -32767..32767.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tz::kernels
{

/** Gains are percentages; outside 0..65535 they are limited so that no product overflows. */
constexpr int32_t limitGain (int32_t gain) noexcept
{
    return gain < 0 ? 0 : (gain > 65535 ? 65535 : gain);
}

/** out[k] = in[k] x gain / 100 (truncating toward zero), saturated. */
void scale (uint8_t* out, const uint8_t* in, size_t samples, int32_t gain) noexcept;

/** The same for stereo frames with left and right exchanged. */
void scaleSwapped (uint8_t* out, const int16_t* in, size_t frames, int32_t gain) noexcept;

/** Splits six-channel frames into three channel pairs (1/2, 3/4, 5/6), unchanged. */
void splitPairs (int16_t* pair0, int16_t* pair1, int16_t* pair2, const uint8_t* in, size_t frames) noexcept;

/** Interleaves three channel pairs into six-channel frames. */
void joinPairs (uint8_t* out, const int16_t* pair0, const int16_t* pair1, const int16_t* pair2, size_t frames) noexcept;

/** out = a limited to -32767..32767. */
void limit (int16_t* out, const int16_t* a, size_t n) noexcept;

/** out = limit (limit (a) + b): two sources added in order. */
void addTwo (int16_t* out, const int16_t* a, const int16_t* b, size_t n) noexcept;

/** acc = limit (acc + b). */
void accumulate (int16_t* acc, const int16_t* b, size_t n) noexcept;

} // namespace tz::kernels
