// The mixer's sample loops. Audio is kept as channel pairs (left/right interleaved, 2 samples
// a frame); samples in byte buffers (USB packets, pin frames, rings) are little-endian and may
// sit at any address. Every result saturates to -32767..32767. The copying and summing loops
// are plain loops, compiled apart with full optimisation and AVX-512 and AVX2 variants chosen
// at run time, so that they vectorise; the scaling loops work on 16-bit lanes with the vector
// instructions written out, giving exactly the integer formula's results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tz::kernels
{

/** The vector instructions the scaling kernels use: the widest the processor has, unless
    limited (so that tests can compare each path with the plain one). */
enum class InstructionSet
{
    plain,
    avx2,
    avx512
};

/** Uses at most `most`; returns what is used from now on. */
InstructionSet useInstructionSet (InstructionSet most) noexcept;

/** Gains are percentages; outside 0..65535 they are limited so that no product overflows. */
constexpr int32_t limitGain (int32_t gain) noexcept
{
    return gain < 0 ? 0 : (gain > 65535 ? 65535 : gain);
}

/** out[k] = in[k] x gain / 100 (truncating toward zero), saturated. */
void scale (uint8_t* out, const uint8_t* in, size_t samples, int32_t gain) noexcept;

/** A bus pair mixed and scaled in one pass: out[k] = limit (limit (a[k]) + b[k]) x gain / 100,
    saturated, or limit (a[k]) x gain / 100 when `b` is null. With `swapped`, the samples are
    stereo frames whose left and right change places. */
void mixScale (uint8_t* out, const int16_t* a, const int16_t* b, size_t samples, int32_t gain, bool swapped) noexcept;

/** Splits six-channel frames into three channel pairs (1/2, 3/4, 5/6), unchanged. */
void splitPairs (int16_t* pair0, int16_t* pair1, int16_t* pair2, const uint8_t* in, size_t frames) noexcept;

/** Only pairs 1/2 and 3/4 of six-channel frames. */
void splitTwoPairs (int16_t* pair0, int16_t* pair1, const uint8_t* in, size_t frames) noexcept;

/** Interleaves three channel pairs into six-channel frames. */
void joinPairs (uint8_t* out, const int16_t* pair0, const int16_t* pair1, const int16_t* pair2, size_t frames) noexcept;

/** out = a limited to -32767..32767. */
void limit (int16_t* out, const int16_t* a, size_t n) noexcept;

/** out = limit (limit (a) + b): two sources added in order. */
void addTwo (int16_t* out, const int16_t* a, const int16_t* b, size_t n) noexcept;

/** acc = limit (acc + b). */
void accumulate (int16_t* acc, const int16_t* b, size_t n) noexcept;

} // namespace tz::kernels
