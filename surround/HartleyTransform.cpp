/*
 * Transforms float arrays in place with one FFTW plan that the constructor makes and the
 * destructor destroys, both under a mutex. Planning runs on a scratch Buffer, and perform() later
 * applies the plan to a caller's Buffer of the same alignment.
 */
#include "surround/HartleyTransform.h"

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

struct HartleyTransform::Plan
{
    fftwf_plan handle = nullptr;
};

HartleyTransform::HartleyTransform (uint32_t sizeIn) : size (sizeIn), plan (std::make_unique<Plan>())
{
    // Measuring overwrites the array it plans on, so a throwaway buffer stands in for the caller's
    // data.
    Buffer scratch (size);
    const std::lock_guard<std::mutex> guard (plannerLock());
    plan->handle = fftwf_plan_r2r_1d (static_cast<int> (size), scratch.data(), scratch.data(), FFTW_DHT,
                                      FFTW_MEASURE | FFTW_DESTROY_INPUT);
    if (plan->handle == nullptr)
        throw std::bad_alloc();
}

HartleyTransform::~HartleyTransform()
{
    const std::lock_guard<std::mutex> guard (plannerLock());
    fftwf_destroy_plan (plan->handle);
}

void HartleyTransform::perform (float* data) const noexcept
{
    fftwf_execute_r2r (plan->handle, data, data);
}

HartleyTransform::Buffer::Buffer (size_t numFloats) : storage (fftwf_alloc_real (numFloats))
{
    if (storage == nullptr)
        throw std::bad_alloc();
    std::fill (storage, storage + numFloats, 0.0f);
}

HartleyTransform::Buffer::~Buffer()
{
    fftwf_free (storage);
}
