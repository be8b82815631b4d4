// The device's sample conversion against the bytes a driver buffer holds: each ASIO integer type
// read and written in little-endian order with its full scale, soft ceiling and sign, and a type
// the device does not know handled as silence.
#include "engine/manager/AsioSampleConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using namespace zel;

struct TypeCase
{
    const char* name;
    ASIOSampleType type;
    int bytes;
    double fullScale; // the value of -1.0
};

const TypeCase typeCases[]{{"16 bit", ASIOSTInt16LSB, 2, 32768.0},
                           {"24 bit", ASIOSTInt24LSB, 3, 8388608.0},
                           {"32 bit", ASIOSTInt32LSB, 4, 2147483648.0}};

// One sample's bytes, least significant first.
std::vector<uint8_t> littleEndian (int64_t value, int bytes)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < bytes; ++i)
        out.push_back ((uint8_t)((uint64_t)value >> (8 * i)));
    return out;
}

TEST (AsioSampleConversion, WritesEachTypeLittleEndianWithinItsSymmetricalRange)
{
    for (const auto& c : typeCases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_EQ (AsioSamples::bytesPerSample (c.type), c.bytes);
        const auto top = (int64_t)c.fullScale - 1;

        const float samples[]{100.0f,
                              -100.0f,
                              0.25f,
                              0.0f,
                              std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
        const int64_t expected[]{top, -top, (int64_t)c.fullScale / 4, 0, top, 0};
        constexpr int count = 6;

        // One sentinel sample past the end shows nothing is written beyond the block.
        std::vector<uint8_t> buffer ((size_t)(c.bytes * (count + 1)), 0xA5);
        AsioSamples::fromFloat (samples, buffer.data(), c.type, count);

        for (int k = 0; k < count; ++k)
        {
            const auto want = littleEndian (expected[k], c.bytes);
            const std::vector<uint8_t> got (buffer.begin() + k * c.bytes, buffer.begin() + (k + 1) * c.bytes);
            EXPECT_EQ (got, want) << "sample " << k;
        }

        for (auto i = (size_t)(c.bytes * count); i < buffer.size(); ++i)
            EXPECT_EQ (buffer[i], 0xA5);
    }
}

TEST (AsioSampleConversion, ReadsEachTypeWithItsSignAndFullScale)
{
    for (const auto& c : typeCases)
    {
        SCOPED_TRACE (c.name);
        const auto scale = (int64_t)c.fullScale;
        const int64_t values[]{-scale, scale - 1, scale / 4, -1, 0};
        constexpr int count = 5;

        std::vector<uint8_t> buffer;
        for (const auto v : values)
        {
            const auto bytes = littleEndian (v, c.bytes);
            buffer.insert (buffer.end(), bytes.begin(), bytes.end());
        }

        float floats[count + 1];
        floats[count] = 7.0f;
        AsioSamples::toFloat (buffer.data(), c.type, floats, count);

        for (int k = 0; k < count; ++k)
            EXPECT_FLOAT_EQ (floats[k], (float)((double)values[k] / c.fullScale)) << "sample " << k;

        EXPECT_EQ (floats[count], 7.0f);
    }
}

TEST (AsioSampleConversion, ARoundTripKeepsASignalWithinOneStepOfEachType)
{
    constexpr int count = 480;
    std::vector<float> signal (count);
    for (int k = 0; k < count; ++k)
        signal[(size_t)k] = 0.85f * std::sin (2.0f * 3.14159265f * (float)k / 48.0f); // below the ceiling

    for (const auto& c : typeCases)
    {
        SCOPED_TRACE (c.name);
        std::vector<uint8_t> buffer ((size_t)(c.bytes * count));
        std::vector<float> back (count);
        AsioSamples::fromFloat (signal.data(), buffer.data(), c.type, count);
        AsioSamples::toFloat (buffer.data(), c.type, back.data(), count);

        // One step of the type, or float precision for the 32-bit type.
        const auto tolerance = std::max (1.5 / c.fullScale, 1.0e-6);
        for (int k = 0; k < count; ++k)
            ASSERT_NEAR (back[(size_t)k], signal[(size_t)k], tolerance) << "sample " << k;
    }
}

TEST (AsioSampleConversion, LoudSamplesAreRoundedOffBelowFullScaleNeverCutFlat)
{
    // Up to -1 dBFS nothing changes. Above it the level still rises with every step of the input
    // (no flat top where a hard clip would sit), never reaches full scale, and the slope bends
    // without a corner: a hard clip's slope falls from 1 to 0 in one step, at the knee or at
    // full scale.
    for (float x = 0.0f; x <= 0.89f; x += 0.001f)
    {
        ASSERT_EQ (AsioSamples::softCeiling (x), x);
        ASSERT_EQ (AsioSamples::softCeiling (-x), -x);
    }

    constexpr double step = 1.0e-3;
    double previousLevel = AsioSamples::softCeiling (0.85f), previousSlope = 1.0;
    for (double x = 0.85 + step; x < 1.5; x += step)
    {
        const double level = AsioSamples::softCeiling ((float)x);
        const auto slope = (level - previousLevel) / step;
        ASSERT_LT (level, 1.0) << x;
        ASSERT_GT (slope, 0.0) << x;
        ASSERT_LT (std::abs (slope - previousSlope), 0.02) << x;
        ASSERT_FLOAT_EQ (AsioSamples::softCeiling (-(float)x), -(float)level);
        previousLevel = level;
        previousSlope = slope;
    }

    // The room gain's x3 on a loud tone: written as 16 bits it never sits at full scale for two
    // samples running, and keeps the tone's shape below the knee.
    constexpr int count = 480;
    std::vector<float> loud (count);
    for (int k = 0; k < count; ++k)
        loud[(size_t)k] = 1.2f * std::sin (2.0f * 3.14159265f * (float)k / 48.0f);
    std::vector<uint8_t> buffer ((size_t)(2 * count));
    AsioSamples::fromFloat (loud.data(), buffer.data(), ASIOSTInt16LSB, count);
    std::vector<float> back (count);
    AsioSamples::toFloat (buffer.data(), ASIOSTInt16LSB, back.data(), count);
    for (int k = 1; k < count; ++k)
    {
        ASSERT_FALSE (std::abs (back[(size_t)k]) >= 32767.0f / 32768.0f &&
                      std::abs (back[(size_t)k - 1]) >= 32767.0f / 32768.0f)
            << "flat at full scale at sample " << k;
        if (std::abs (loud[(size_t)k]) < 0.85f)
            ASSERT_NEAR (back[(size_t)k], loud[(size_t)k], 1.5 / 32768.0) << k;
    }
}

TEST (AsioSampleConversion, AnUnknownTypeIsSilenceOfTwoBytesASample)
{
    constexpr ASIOSampleType unknown = 99;
    EXPECT_EQ (AsioSamples::bytesPerSample (unknown), 2);

    const uint8_t noise[]{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    float floats[3]{1.0f, 1.0f, 1.0f};
    AsioSamples::toFloat (noise, unknown, floats, 3);
    EXPECT_EQ (floats[0], 0.0f);
    EXPECT_EQ (floats[1], 0.0f);
    EXPECT_EQ (floats[2], 0.0f);

    const float loud[]{0.5f, -0.5f};
    std::vector<uint8_t> buffer (6, 0xA5);
    AsioSamples::fromFloat (loud, buffer.data(), unknown, 2);
    EXPECT_EQ (buffer, (std::vector<uint8_t>{0, 0, 0, 0, 0xA5, 0xA5}));
}
} // namespace
