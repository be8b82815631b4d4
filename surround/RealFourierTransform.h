// Forward and inverse real Fourier transforms of one power-of-two size N, unnormalised:
//   forward  X[k] = sum_j x[j] e^(-2 pi i jk/N), k = 0..N/2 (a spectrum: a row of real parts
//            and, rowStride() floats further on, a row of imaginary parts, so bin loops run
//            over contiguous values)
//   inverse  x[j] = sum_k X[k] e^(+2 pi i jk/N) over the Hermitian spectrum,
// so inverse (forward (x)) = N x.
//
// The engine's Hartley pairs map onto these bins one to one: H[k] = Re X[k] - Im X[k] and
// H[N-k] = Re X[k] + Im X[k]; a pair of Hartley output values (v_k, v_N-k) is the bin
// ((v_k + v_N-k)/2, (v_N-k - v_k)/2), whose inverse transform equals the Hartley transform of
// the pairs.
//
// Computed by FFTW (single precision, interleaved bins, split and joined here): the plans are
// made at construction, serialised because FFTW's planner is not thread-safe; forward() and
// inverse() only execute them on a work buffer of their own, which allocates nothing and takes
// no lock (one thread at a time per object).
#pragma once

#include <cstdint>
#include <memory>

namespace zel
{

class RealFourierTransform
{
public:
    explicit RealFourierTransform (uint32_t size);
    ~RealFourierTransform();
    RealFourierTransform (const RealFourierTransform&) = delete;
    RealFourierTransform& operator= (const RealFourierTransform&) = delete;

    uint32_t getSize() const noexcept { return size; }

    // Distance from a spectrum's real row to its imaginary row: N/2 + 1 rounded up so both rows
    // start SIMD-aligned.
    uint32_t rowStride() const noexcept { return size / 2 + 16; }

    // timeData: N floats; spectrum: 2 rowStride() floats. Time data must start at an address
    // aligned as Buffers are (the plans rely on it).
    void forward (const float* timeData, float* spectrum) noexcept;
    void inverse (const float* spectrum, float* timeData) noexcept;

    // Storage with the alignment the transforms were planned for; zero-filled.
    class Buffer
    {
    public:
        explicit Buffer (size_t numFloats);
        ~Buffer();
        Buffer (const Buffer&) = delete;
        Buffer& operator= (const Buffer&) = delete;
        float* data() const noexcept { return storage; }

    private:
        float* storage;
    };

private:
    uint32_t size;
    struct Plans;
    std::unique_ptr<Plans> plans;
};

} // namespace zel
