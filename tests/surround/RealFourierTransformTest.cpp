/*
 * Transforms a signal with three known bins forward and back, which pins down the sign of the
 * exponent, the spectrum's layout (a row of real parts, then the imaginary parts rowStride()
 * floats later) and the unscaled inverse.
 */
#include "surround/RealFourierTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace zel;

TEST (RealFourierTransform, BinsFollowTheNegativeExponentAndInverseReturnsNTimesTheSignal)
{
    constexpr uint32_t n = 512;
    RealFourierTransform transform (n);
    RealFourierTransform::Buffer time (n), spectrum (2 * static_cast<size_t> (transform.rowStride())), back (n);

    // 2 cos (3 w j) - 4 sin (5 w j) + 1: bins 0, 3 and 5 only, with the signs of e^(-i w k j).
    const double w = 2.0 * std::numbers::pi / n;
    for (uint32_t j = 0; j < n; ++j)
        time.data()[j] = static_cast<float> (2.0 * std::cos (3 * w * j) - 4.0 * std::sin (5 * w * j) + 1.0);
    transform.forward (time.data(), spectrum.data());

    const float* real = spectrum.data();
    const float* imaginary = real + transform.rowStride();
    for (uint32_t k = 0; k <= n / 2; ++k)
    {
        // A cosine of amplitude 2 gives 2 * 512 / 2 = 512 in its bin, and the constant 1 gives 512
        // in bin 0. The sine of -4 gives +1024 in the imaginary row; a positive exponent would
        // flip that sign.
        const float wantReal = k == 0 ? static_cast<float> (n) : (k == 3 ? static_cast<float> (n) : 0.0f);
        const float wantImaginary = k == 5 ? 2.0f * n : 0.0f;
        ASSERT_NEAR (real[k], wantReal, 1e-3f) << k;
        ASSERT_NEAR (imaginary[k], wantImaginary, 1e-3f) << k;
    }

    transform.inverse (spectrum.data(), back.data());
    for (uint32_t j = 0; j < n; ++j)
        ASSERT_NEAR (back.data()[j], n * time.data()[j], 2e-3f) << j;
}
