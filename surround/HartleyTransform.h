// The unnormalised discrete Hartley transform of one power-of-two size, in place:
//   H[k] = sum_j x[j] (cos (2 pi jk/N) + sin (2 pi jk/N)),
// its own inverse up to the factor N. Natural order in and out.
//
// Computed by FFTW's single-precision Hartley kind: one plan per object, made at construction
// (planning is serialised here because FFTW's planner is not thread-safe); perform() only
// executes it, which allocates nothing and takes no lock.
#pragma once

#include <cstdint>
#include <memory>

class HartleyTransform
{
public:
    explicit HartleyTransform (uint32_t size);
    ~HartleyTransform();
    HartleyTransform (const HartleyTransform&) = delete;
    HartleyTransform& operator= (const HartleyTransform&) = delete;

    uint32_t getSize() const noexcept { return size; }

    // data must come from a Buffer (the plan relies on its alignment) and hold getSize() values.
    void perform (float* data) const noexcept;

    // Storage with the alignment the transform was planned for; zero-filled.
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
    struct Plan;
    std::unique_ptr<Plan> plan;
};
