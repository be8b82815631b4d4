#include "surround/RealFourierTransform.h"

#include <algorithm>
#include <fftw3.h>
#include <mutex>
#include <new>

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
    fftwf_plan forward = nullptr, inverse = nullptr;
};

RealFourierTransform::RealFourierTransform (uint32_t sizeIn) : size (sizeIn), plans (std::make_unique<Plans>())
{
    // Planned on scratch arrays laid out as every caller's are: the imaginary row rowStride()
    // floats after the real one (FFTW's new-array execute requires the same separation).
    Buffer time (size), spectrum (2 * static_cast<size_t> (rowStride()));
    float* real = spectrum.data();
    float* imaginary = real + rowStride();
    fftwf_iodim length{static_cast<int> (size), 1, 1};
    const std::lock_guard<std::mutex> guard (plannerLock());
    plans->forward = fftwf_plan_guru_split_dft_r2c (1, &length, 0, nullptr, time.data(), real, imaginary, FFTW_MEASURE);
    plans->inverse = fftwf_plan_guru_split_dft_c2r (1, &length, 0, nullptr, real, imaginary, time.data(), FFTW_MEASURE);
    if (plans->forward == nullptr || plans->inverse == nullptr)
        throw std::bad_alloc();
}

RealFourierTransform::~RealFourierTransform()
{
    const std::lock_guard<std::mutex> guard (plannerLock());
    fftwf_destroy_plan (plans->forward);
    fftwf_destroy_plan (plans->inverse);
}

void RealFourierTransform::forward (const float* timeData, float* spectrum) const noexcept
{
    // FFTW's new-array execute does not write a forward transform's input.
    fftwf_execute_split_dft_r2c (plans->forward, const_cast<float*> (timeData), spectrum, spectrum + rowStride());
}

void RealFourierTransform::inverse (float* spectrum, float* timeData) const noexcept
{
    fftwf_execute_split_dft_c2r (plans->inverse, spectrum, spectrum + rowStride(), timeData);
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
