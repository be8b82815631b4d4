/*
 * Does the mixer's arithmetic on 16-bit samples: scaling by a gain, summing two sources with
 * limiting, and splitting or joining interleaved six-channel frames as channel pairs. The two
 * scaling entry points limit the gain, split it once into 16-bit parts, run the vector loop
 * currently selected and finish what it left with the plain formula, so every path must give the
 * same samples bit for bit. The selection is an atomic set at load time and changed by
 * useInstructionSet. The other kernels are plain loops whose output must not overlap their inputs.
 */
#include "driver/core/mixing/SampleKernels.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
    // Copied through memcpy because a byte buffer need not be aligned for int16_t.
    int16_t v;
    std::memcpy (&v, p, 2);
    return v;
}

inline void store (uint8_t* p, int32_t v) noexcept
{
    const auto s = int16_t (v);
    std::memcpy (p, &s, 2);
}
} // namespace

// Scaling by gain / 100 with truncation toward zero, exactly as the integer formula, on 16-bit
// lanes. Split the gain as g = 100 w + p (p < 100); for y = |x|,
//   y g / 100 = w y + (p y) / 100, and the truncated quotient of the second term is
//   q = (y f) >> 16 with f = floor (p 65536 / 100), which is the quotient or one short of it
//   (the error is below y / 65536 <= 1/2); the remainder p y - 100 q, below 200, is exact in
//   16-bit wrapping arithmetic and says whether to add the one.
// w y saturates to 32767 when it needs more than 15 bits, then the sum does, and the sign of x
// comes back last, so every result lies in -32767..32767 as the plain formula clamped would.
namespace
{
struct SplitGain
{
    uint16_t whole, part, fraction;
};

SplitGain splitGain (int32_t gain) noexcept
{
    // A gain of 150 becomes whole 1, part 50, fraction 32768. The largest part, 99, gives fraction
    // 64880, so it still fits 16 bits.
    const auto g = uint32_t (limitGain (gain));
    return {uint16_t (g / 100), uint16_t (g % 100), uint16_t ((g % 100) * 65536 / 100)};
}

/** The plain formula, for the samples after the last whole vector. */
inline int32_t scaleOne (int32_t x, int32_t gain) noexcept
{
    // The product must fit 32 bits, so callers pass a gain that has been through limitGain.
    // Division truncates toward zero: -15 at gain 50 gives -7, not -8.
    return clampSample (x * gain / 100);
}

inline int32_t mixOne (const int16_t* a, const int16_t* b, size_t k) noexcept
{
    // The first source is limited before the sum, as in the vector loops: -32768 + 1 gives -32766,
    // where limiting only the sum would give -32767.
    const int32_t first = a[k] < -32767 ? -32767 : a[k];
    return b == nullptr ? first : clampSample (first + b[k]);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TZ_SIMD_KERNELS 1

struct Avx2Gain
{
    // wholeIsOne is all ones when the whole part is 1 and zero otherwise, so for gains below 200 a
    // bitwise AND replaces the multiplication by whole.
    __m256i whole, part, fraction, hundred, wholeIsOne;
};

__attribute__ ((target ("avx2"))) inline Avx2Gain avx2Gain (const SplitGain& g) noexcept
{
    Avx2Gain v{_mm256_set1_epi16 (int16_t (g.whole)), _mm256_set1_epi16 (int16_t (g.part)),
               _mm256_set1_epi16 (int16_t (g.fraction)), _mm256_set1_epi16 (100),
               _mm256_set1_epi16 (g.whole == 1 ? -1 : 0)};
    // Kept as a multiplication: as a constant the compiler would expand it into five shifts and adds.
    asm("" : "+x"(v.hundred));
    return v;
}

/** `wide`: the whole part of the gain may exceed 1 (gains of 200 and more). */
template <bool wide> __attribute__ ((target ("avx2"))) inline __m256i scaleAvx2 (__m256i x, const Avx2Gain& g) noexcept
{
    const __m256i y = _mm256_abs_epi16 (x); // -32768 gives 32768, as unsigned
    // This estimate can be one short: at gain 10 the fraction is 6553, so y = 1000 gives 99. The
    // remainder is then 10000 - 9900 = 100, which triggers the correction to 100.
    __m256i q = _mm256_mulhi_epu16 (y, g.fraction);
    const __m256i r = _mm256_sub_epi16 (_mm256_mullo_epi16 (y, g.part), _mm256_mullo_epi16 (q, g.hundred));
    // AVX2 has no unsigned 16-bit comparison, so r >= 100 is tested as max (r, 100) == r. A true
    // lane holds -1, and subtracting it adds the one.
    q = _mm256_sub_epi16 (q, _mm256_cmpeq_epi16 (_mm256_max_epu16 (r, g.hundred), r)); // r >= 100: one more
    __m256i w = _mm256_and_si256 (y, g.wholeIsOne);
    if constexpr (wide)
    {
        // A non-zero high half means the product passed 16 bits, and its low half alone would be a
        // wrapped value. Such lanes become 65535 so that the cap below turns them into 32767: y =
        // 20000 with whole 4 is 80000, which would otherwise wrap to 14464.
        const __m256i fits = _mm256_cmpeq_epi16 (_mm256_mulhi_epu16 (y, g.whole), _mm256_setzero_si256());
        w = _mm256_or_si256 (_mm256_mullo_epi16 (y, g.whole), _mm256_andnot_si256 (fits, _mm256_set1_epi16 (-1)));
    }
    // The unsigned saturating add keeps a w of 65535 from wrapping when q is added. Capping at
    // 32767 before the sign returns makes the range symmetric, so -32768 at gain 100 comes out as
    // -32767.
    q = _mm256_min_epu16 (_mm256_adds_epu16 (w, q), _mm256_set1_epi16 (32767));
    return _mm256_sign_epi16 (q, x);
}

__attribute__ ((target ("avx2"))) inline __m256i load256 (const void* p) noexcept
{
    return _mm256_loadu_si256 (static_cast<const __m256i*> (p));
}

template <bool wide>
__attribute__ ((target ("avx2"))) size_t scaleAvx2Loop (uint8_t* out, const uint8_t* in, size_t k, size_t samples,
                                                        const SplitGain& split) noexcept
{
    const auto g = avx2Gain (split);
    // Only whole vectors of 16 are done, and the returned k is the first sample left for the
    // caller: 35 samples stop at 32.
    for (; k + 16 <= samples; k += 16)
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + 2 * k), scaleAvx2<wide> (load256 (in + 2 * k), g));
    return k;
}

template <bool two, bool swapped, bool wide>
__attribute__ ((target ("avx2"))) size_t mixScaleAvx2Loop (uint8_t* out, const int16_t* a, const int16_t* b, size_t k,
                                                           size_t samples, const SplitGain& split) noexcept
{
    const auto g = avx2Gain (split);
    const __m256i floor = _mm256_set1_epi16 (-32767);
    for (; k + 16 <= samples; k += 16)
    {
        __m256i v = _mm256_max_epi16 (load256 (a + k), floor);
        // The saturating add stops at 32767 but can reach -32768 at the bottom, hence the second
        // max. `b` is read only when `two` is set, so it may be null otherwise.
        if constexpr (two)
            v = _mm256_max_epi16 (_mm256_adds_epi16 (v, load256 (b + k)), floor);
        // 0xb1 exchanges neighbours within each group of four lanes, one shuffle for the low and
        // one for the high group of each 128-bit half. No pair straddles a vector because k
        // advances by 16.
        if constexpr (swapped)
            v = _mm256_shufflehi_epi16 (_mm256_shufflelo_epi16 (v, 0xb1), 0xb1); // left <-> right
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + 2 * k), scaleAvx2<wide> (v, g));
    }
    return k;
}

#define TZ_AVX512 "avx512f,avx512bw"

struct Avx512Gain
{
    __m512i whole, part, fraction, hundred, wholeIsOne;
};

__attribute__ ((target (TZ_AVX512))) inline Avx512Gain avx512Gain (const SplitGain& g) noexcept
{
    Avx512Gain v{_mm512_set1_epi16 (int16_t (g.whole)), _mm512_set1_epi16 (int16_t (g.part)),
                 _mm512_set1_epi16 (int16_t (g.fraction)), _mm512_set1_epi16 (100),
                 _mm512_set1_epi16 (g.whole == 1 ? -1 : 0)};
    // Same purpose as the barrier in avx2Gain; the "v" constraint admits any of the AVX-512 vector
    // registers.
    asm("" : "+v"(v.hundred));
    return v;
}

template <bool wide>
__attribute__ ((target (TZ_AVX512))) inline __m512i scaleAvx512 (__m512i x, const Avx512Gain& g) noexcept
{
    const __m512i y = _mm512_abs_epi16 (x);
    __m512i q = _mm512_mulhi_epu16 (y, g.fraction);
    const __m512i r = _mm512_sub_epi16 (_mm512_mullo_epi16 (y, g.part), _mm512_mullo_epi16 (q, g.hundred));
    // AVX-512 compares unsigned lanes directly into a mask, so the correction is a masked add
    // instead of the max-and-compare used for AVX2.
    q = _mm512_mask_add_epi16 (q, _mm512_cmpge_epu16_mask (r, g.hundred), q, _mm512_set1_epi16 (1));
    __m512i w = _mm512_and_si512 (y, g.wholeIsOne);
    if constexpr (wide)
    {
        // The mask marks lanes whose product has a non-zero high half; they become 65535 and are
        // capped to 32767 below.
        const __mmask32 overflows = _mm512_test_epi16_mask (_mm512_mulhi_epu16 (y, g.whole), _mm512_set1_epi16 (-1));
        w = _mm512_mask_mov_epi16 (_mm512_mullo_epi16 (y, g.whole), overflows, _mm512_set1_epi16 (-1));
    }
    q = _mm512_min_epu16 (_mm512_adds_epu16 (w, q), _mm512_set1_epi16 (32767));
    // AVX-512 has no counterpart of the AVX2 sign instruction, so lanes where x is negative are
    // replaced by 0 - q. As q is at most 32767, the negation cannot overflow.
    return _mm512_mask_sub_epi16 (q, _mm512_movepi16_mask (x), _mm512_setzero_si512(), q);
}

__attribute__ ((target (TZ_AVX512))) inline __m512i load512 (const void* p) noexcept
{
    return _mm512_loadu_si512 (p);
}

/** The first `n` of 32 lanes (n < 32): the samples after the last whole vector, done with
    masked loads and stores instead of one by one. */
inline __mmask32 tailMask (size_t n) noexcept
{
    // Five samples give the mask 31, the five low bits. With n = 32 the shift would be undefined,
    // so callers finish the whole vectors first.
    return __mmask32 ((uint32_t (1) << n) - 1);
}

template <bool wide>
__attribute__ ((target (TZ_AVX512))) size_t scaleAvx512Loop (uint8_t* out, const uint8_t* in, size_t k, size_t samples,
                                                             const SplitGain& split) noexcept
{
    const auto g = avx512Gain (split);
    for (; k + 32 <= samples; k += 32)
        _mm512_storeu_si512 (out + 2 * k, scaleAvx512<wide> (load512 (in + 2 * k), g));
    // Lanes outside the mask are neither read nor written, so the tail never touches memory past
    // the last sample. Nothing is left over, which is why the function returns `samples`.
    if (k < samples)
    {
        const auto m = tailMask (samples - k);
        _mm512_mask_storeu_epi16 (out + 2 * k, m, scaleAvx512<wide> (_mm512_maskz_loadu_epi16 (m, in + 2 * k), g));
    }
    return samples;
}

template <bool two, bool swapped, bool wide>
__attribute__ ((target (TZ_AVX512))) inline __m512i mixScaleAvx512 (__m512i first, __m512i second,
                                                                    const Avx512Gain& g) noexcept
{
    const __m512i floor = _mm512_set1_epi16 (-32767);
    __m512i v = _mm512_max_epi16 (first, floor);
    if constexpr (two)
        v = _mm512_max_epi16 (_mm512_adds_epi16 (v, second), floor);
    if constexpr (swapped)
        v = _mm512_shufflehi_epi16 (_mm512_shufflelo_epi16 (v, 0xb1), 0xb1); // left <-> right
    return scaleAvx512<wide> (v, g);
}

template <bool two, bool swapped, bool wide>
__attribute__ ((target (TZ_AVX512))) size_t mixScaleAvx512Loop (uint8_t* out, const int16_t* a, const int16_t* b,
                                                                size_t k, size_t samples,
                                                                const SplitGain& split) noexcept
{
    const auto g = avx512Gain (split);
    for (; k + 32 <= samples; k += 32)
    {
        // With one source `b` may be null, so a zero vector stands in and `b` is not dereferenced.
        const __m512i second = two ? load512 (b + k) : _mm512_setzero_si512();
        _mm512_storeu_si512 (out + 2 * k, mixScaleAvx512<two, swapped, wide> (load512 (a + k), second, g));
    }
    if (k < samples)
    {
        // Whole frames, so a swapped tail keeps its pairs together.
        const auto m = tailMask (samples - k);
        const __m512i second = two ? _mm512_maskz_loadu_epi16 (m, b + k) : _mm512_setzero_si512();
        _mm512_mask_storeu_epi16 (out + 2 * k, m,
                                  mixScaleAvx512<two, swapped, wide> (_mm512_maskz_loadu_epi16 (m, a + k), second, g));
    }
    return samples;
}

InstructionSet detectInstructionSet() noexcept
{
    // This runs during static initialisation, so the processor data that the queries below read is
    // set up explicitly first.
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx512f"))
        return InstructionSet::avx512;
    return __builtin_cpu_supports ("avx2") ? InstructionSet::avx2 : InstructionSet::plain;
}

// Must stay defined before `chosen`: objects in one source file are initialised in order of
// definition, and `chosen` starts from this value.
const InstructionSet supported = detectInstructionSet();
std::atomic<InstructionSet> chosen{supported};

template <bool two, bool swapped, bool wide>
size_t mixScaleVectors (uint8_t* out, const int16_t* a, const int16_t* b, size_t samples,
                        const SplitGain& split) noexcept
{
    size_t k = 0;
    // Read once per call, so a concurrent change takes effect from the next call. Relaxed order is
    // enough because no other data depends on the value and each choice gives the same samples.
    const auto simd = chosen.load (std::memory_order_relaxed);
    if (simd == InstructionSet::avx512)
        k = mixScaleAvx512Loop<two, swapped, wide> (out, a, b, k, samples, split);
    // The AVX-512 loop returns k == samples, so this branch then sees zero left and is skipped.
    // Under 16 samples the vector setup would be wasted, and the caller's plain loop does them.
    if (simd != InstructionSet::plain && samples - k >= 16)
        k = mixScaleAvx2Loop<two, swapped, wide> (out, a, b, k, samples, split);
    return k;
}

template <bool two, bool swapped>
size_t mixScaleVectors (uint8_t* out, const int16_t* a, const int16_t* b, size_t samples,
                        const SplitGain& split) noexcept
{
    // Only a whole part above 1 needs the overflow check on w y, so gains up to 199 take the
    // shorter loop and 200 the wide one.
    return split.whole > 1 ? mixScaleVectors<two, swapped, true> (out, a, b, samples, split)
                           : mixScaleVectors<two, swapped, false> (out, a, b, samples, split);
}

template <bool wide>
size_t scaleVectors (uint8_t* out, const uint8_t* in, size_t samples, const SplitGain& split) noexcept
{
    size_t k = 0;
    const auto simd = chosen.load (std::memory_order_relaxed);
    if (simd == InstructionSet::avx512)
        k = scaleAvx512Loop<wide> (out, in, k, samples, split);
    if (simd != InstructionSet::plain && samples - k >= 16)
        k = scaleAvx2Loop<wide> (out, in, k, samples, split);
    return k;
}
#endif
} // namespace

InstructionSet useInstructionSet (InstructionSet most) noexcept
{
#ifdef TZ_SIMD_KERNELS
    // Takes the lower of the two by enumerator value, so asking for more than the processor
    // supports cannot select instructions it lacks. The return value tells the caller what is
    // really in use.
    const auto used = most < supported ? most : supported;
    chosen.store (used);
    return used;
#else
    (void)most;
    return InstructionSet::plain;
#endif
}

// `samples` counts 16-bit values, not bytes or frames, so both buffers hold 2 * samples bytes.
// Neither needs any alignment.
void scale (uint8_t* out, const uint8_t* in, size_t samples, int32_t gain) noexcept
{
    const int32_t g = limitGain (gain);
    size_t k = 0;
#ifdef TZ_SIMD_KERNELS
    const auto split = splitGain (g);
    k = split.whole > 1 ? scaleVectors<true> (out, in, samples, split) : scaleVectors<false> (out, in, samples, split);
#endif
    for (; k < samples; ++k)
        store (out + 2 * k, scaleOne (load (in + 2 * k), g));
}

// Limits the sum first and applies the gain afterwards: 30000 + 10000 becomes 32767, and gain 50
// then gives 16383, not 20000. When `swapped` is set, `samples` must be even, because the plain
// loop reads index k ^ 1 and an odd count would read one sample past the end. The vector loops
// stop at an even k, so the remainder starts on a left sample.
void mixScale (uint8_t* out, const int16_t* a, const int16_t* b, size_t samples, int32_t gain, bool swapped) noexcept
{
    const int32_t g = limitGain (gain);
    size_t k = 0;
#ifdef TZ_SIMD_KERNELS
    const auto split = splitGain (g);
    if (b != nullptr)
        k = swapped ? mixScaleVectors<true, true> (out, a, b, samples, split)
                    : mixScaleVectors<true, false> (out, a, b, samples, split);
    else
        k = swapped ? mixScaleVectors<false, true> (out, a, b, samples, split)
                    : mixScaleVectors<false, false> (out, a, b, samples, split);
#endif
    // The rest sample by sample (none after the AVX-512 loop); a swapped run is whole frames.
    for (; k < samples; ++k)
        store (out + 2 * k, scaleOne (mixOne (a, b, swapped ? k ^ 1 : k), g));
}

// A channel pair is one 32-bit unit, so six channels are three units a frame.
TZ_KERNEL void splitPairs (int16_t* __restrict pair0, int16_t* __restrict pair1, int16_t* __restrict pair2,
                           const uint8_t* __restrict in, size_t frames) noexcept
{
    // Frame f starts at byte 12 f of the interleaved input and at sample 2 f of each pair buffer;
    // frame 2 is read from byte 24 into samples 4 and 5.
    for (size_t f = 0; f < frames; ++f)
    {
        std::memcpy (pair0 + 2 * f, in + 12 * f, 4);
        std::memcpy (pair1 + 2 * f, in + 12 * f + 4, 4);
        std::memcpy (pair2 + 2 * f, in + 12 * f + 8, 4);
    }
}

// Keeps the 12-byte stride of six-channel frames but never reads bytes 8 to 11, for when the third
// pair is not wanted.
TZ_KERNEL void splitTwoPairs (int16_t* __restrict pair0, int16_t* __restrict pair1, const uint8_t* __restrict in,
                              size_t frames) noexcept
{
    for (size_t f = 0; f < frames; ++f)
    {
        std::memcpy (pair0 + 2 * f, in + 12 * f, 4);
        std::memcpy (pair1 + 2 * f, in + 12 * f + 4, 4);
    }
}

// The inverse of splitPairs: `out` receives 12 bytes a frame, and all three pairs must be
// readable, so a silent one needs a buffer of zeros.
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

// Only -32768 can change, since 32767 is already the upper limit of the type. `n` counts samples,
// two for each frame of a pair.
TZ_KERNEL void limit (int16_t* __restrict out, const int16_t* __restrict a, size_t n) noexcept
{
    for (size_t k = 0; k < n; ++k)
        out[k] = int16_t (a[k] < -32767 ? -32767 : a[k]);
}

TZ_KERNEL void addTwo (int16_t* __restrict out, const int16_t* __restrict a, const int16_t* __restrict b,
                       size_t n) noexcept
{
    for (size_t k = 0; k < n; ++k)
    {
        // Limiting `a` first matches mixOne, so a sum built here equals the one mixScale forms
        // itself.
        const int32_t first = a[k] < -32767 ? -32767 : a[k];
        out[k] = int16_t (clampSample (first + b[k]));
    }
}

// Adds a further source to a running sum. It does not limit `acc` beforehand, so the sum should
// start from limit or addTwo; clamping after each source makes the order matter: 30000 + 10000 -
// 10000 gives 22767, while 30000 - 10000 + 10000 gives 30000.
TZ_KERNEL void accumulate (int16_t* __restrict acc, const int16_t* __restrict b, size_t n) noexcept
{
    for (size_t k = 0; k < n; ++k)
        acc[k] = int16_t (clampSample (acc[k] + b[k]));
}

} // namespace tz::kernels
