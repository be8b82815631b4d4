#include "surround/RealFourierTransform.h"

#include <algorithm>
#include <fftw3.h>
#include <mutex>
#include <new>

namespace zel
{

namespace
{
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

struct RealFourierTransform::Plans
{
    explicit Plans (uint32_t size) : bins (size + 2) {}

    fftwf_plan forward = nullptr, inverse = nullptr;
    // FFTW's interleaved real transforms are faster than its split ones; the spectrum is split
    // and joined here in two plain loops.
    Buffer bins;
};

RealFourierTransform::RealFourierTransform (uint32_t sizeIn) : size (sizeIn), plans (std::make_unique<Plans> (sizeIn))
{
    Buffer time (size);
    auto* bins = reinterpret_cast<fftwf_complex*> (plans->bins.data());
    const std::lock_guard<std::mutex> guard (plannerLock());
    // Estimated plans: measuring them cost the program 400 ms at every start for a transform
    // that then ran about a sixth faster, far inside the block's budget either way.
    plans->forward = fftwf_plan_dft_r2c_1d (static_cast<int> (size), time.data(), bins, FFTW_ESTIMATE);
    plans->inverse = fftwf_plan_dft_c2r_1d (static_cast<int> (size), bins, time.data(), FFTW_ESTIMATE);
    if (plans->forward == nullptr || plans->inverse == nullptr)
        throw std::bad_alloc();
}

RealFourierTransform::~RealFourierTransform()
{
    const std::lock_guard<std::mutex> guard (plannerLock());
    fftwf_destroy_plan (plans->forward);
    fftwf_destroy_plan (plans->inverse);
}

void RealFourierTransform::forward (const float* timeData, float* spectrum) noexcept
{
    float* __restrict bins = plans->bins.data();
    // FFTW's new-array execute does not write a forward transform's input.
    fftwf_execute_dft_r2c (plans->forward, const_cast<float*> (timeData), reinterpret_cast<fftwf_complex*> (bins));
    float* __restrict real = spectrum;
    float* __restrict imaginary = spectrum + rowStride();
    for (uint32_t k = 0; k <= size / 2; ++k)
    {
        real[k] = bins[2 * k];
        imaginary[k] = bins[2 * k + 1];
    }
}

void RealFourierTransform::inverse (const float* spectrum, float* timeData) noexcept
{
    float* __restrict bins = plans->bins.data();
    const float* __restrict real = spectrum;
    const float* __restrict imaginary = spectrum + rowStride();
    for (uint32_t k = 0; k <= size / 2; ++k)
    {
        bins[2 * k] = real[k];
        bins[2 * k + 1] = imaginary[k];
    }
    fftwf_execute_dft_c2r (plans->inverse, reinterpret_cast<fftwf_complex*> (bins), timeData);
}

RealFourierTransform::Buffer::Buffer (size_t numFloats) : storage (fftwf_alloc_real (numFloats))
{
    if (storage == nullptr)
        throw std::bad_alloc();
    std::fill (storage, storage + numFloats, 0.0f);
}

RealFourierTransform::Buffer::~Buffer()
{
    fftwf_free (storage);
}

} // namespace zel
