/*
 * Scales, splits, joins and adds 16-bit samples in loops that keep no state between calls. scale
 * and scaleSwapped multiply in 32 bits, so a gain has to lie within limitGain's range. splitPairs
 * and joinPairs undo each other. A sum of several sources starts with addTwo and takes each
 * further source through accumulate, while limit serves a single source. The outputs are declared
 * __restrict, so they must not overlap the inputs.
 */
#include "driver/core/SampleKernels.h"

#include <cstring>

// Each loop gets AVX-512 and AVX2 clones beside the baseline one where the compiler supports it,
// picked when the program loads.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TZ_KERNEL __attribute__ ((target_clones ("arch=x86-64-v4", "avx2", "default")))
#else
#define TZ_KERNEL
#endif

namespace tz::kernels
{
namespace
{
inline int32_t clampSample (int32_t v) noexcept
{
    return v > 32767 ? 32767 : (v < -32767 ? -32767 : v);
}

inline int32_t load (const uint8_t* p) noexcept
{
    int16_t v;
    std::memcpy (&v, p, 2);
    return v;
}

// v must already be clamped, or the cast wraps: 40000 would be stored as -25536.
inline void store (uint8_t* p, int32_t v) noexcept
{
    const auto s = int16_t (v);
    std::memcpy (p, &s, 2);
}
} // namespace

// Unity gain (every volume's default) needs no division: the loops branch once.
TZ_KERNEL void scale (uint8_t* __restrict out, const uint8_t* __restrict in, size_t samples, int32_t gain) noexcept
{
    // The clamp stays at unity gain because an input of -32768 still has to become -32767. In the
    // other loop the largest product, -32768 x 65535 = -2147450880, just fits 32 bits.
    if (gain == 100)
        for (size_t k = 0; k < samples; ++k)
            store (out + 2 * k, clampSample (load (in + 2 * k)));
    else
        for (size_t k = 0; k < samples; ++k)
            store (out + 2 * k, clampSample (load (in + 2 * k) * gain / 100));
}

TZ_KERNEL void scaleSwapped (uint8_t* __restrict out, const int16_t* __restrict in, size_t frames,
                             int32_t gain) noexcept
{
    // The frame (1000, 2000) at gain 50 is written as (1000, 500).
    if (gain == 100)
        for (size_t f = 0; f < frames; ++f)
        {
            store (out + 4 * f, clampSample (in[2 * f + 1]));
            store (out + 4 * f + 2, clampSample (in[2 * f]));
        }
    else
        for (size_t f = 0; f < frames; ++f)
        {
            store (out + 4 * f, clampSample (in[2 * f + 1] * gain / 100));
            store (out + 4 * f + 2, clampSample (in[2 * f] * gain / 100));
        }
}

// A channel pair is one 32-bit unit, so six channels are three units a frame.
TZ_KERNEL void splitPairs (int16_t* __restrict pair0, int16_t* __restrict pair1, int16_t* __restrict pair2,
                           const uint8_t* __restrict in, size_t frames) noexcept
{
    for (size_t f = 0; f < frames; ++f)
    {
        // Frame 1 is bytes 12 to 23: four of them go to samples 2 and 3 of each pair.
        std::memcpy (pair0 + 2 * f, in + 12 * f, 4);
        std::memcpy (pair1 + 2 * f, in + 12 * f + 4, 4);
        std::memcpy (pair2 + 2 * f, in + 12 * f + 8, 4);
    }
}

TZ_KERNEL void joinPairs (uint8_t* __restrict out, const int16_t* __restrict pair0, const int16_t* __restrict pair1,
                          const int16_t* __restrict pair2, size_t frames) noexcept
{
    for (size_t f = 0; f < frames; ++f)
    {
        std::memcpy (out + 12 * f, pair0 + 2 * f, 4);
        std::memcpy (out + 12 * f + 4, pair1 + 2 * f, 4);
        std::memcpy (out + 12 * f + 8, pair2 + 2 * f, 4);
    }
}

TZ_KERNEL void limit (int16_t* __restrict out, const int16_t* __restrict a, size_t n) noexcept
{
    // Only the lower bound is tested, as an int16_t cannot exceed 32767.
    for (size_t k = 0; k < n; ++k)
        out[k] = int16_t (a[k] < -32767 ? -32767 : a[k]);
}

TZ_KERNEL void addTwo (int16_t* __restrict out, const int16_t* __restrict a, const int16_t* __restrict b,
                       size_t n) noexcept
{
    for (size_t k = 0; k < n; ++k)
    {
        const int32_t first = a[k] < -32767 ? -32767 : a[k];
        out[k] = int16_t (clampSample (first + b[k]));
    }
}

TZ_KERNEL void accumulate (int16_t* __restrict acc, const int16_t* __restrict b, size_t n) noexcept
{
    // acc must come in already limited, as addTwo leaves it, for the result to match limiting
    // after each source.
    for (size_t k = 0; k < n; ++k)
        acc[k] = int16_t (clampSample (acc[k] + b[k]));
}

} // namespace tz::kernels
