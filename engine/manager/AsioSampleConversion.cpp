/*
 * Converts blocks of samples between little-endian integers and float, one channel at a time.
 * toFloat() divides by the full scale of the type, and fromFloat() bends each sample through
 * softCeiling(), scales, clamps, rounds and stores it byte by byte. The functions share no state,
 * and the caller supplies buffers large enough for numSamples.
 */
#include "AsioSampleConversion.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace zel::AsioSamples
{
namespace
{
// -1 dBFS: below it the ceiling changes nothing.
constexpr float ceilingKnee = 0.8912509f;

// Writes the low numBytes bytes, lowest first, whatever the host's byte order. Negative values
// keep their two's complement form: -2 in three bytes becomes FE FF FF.
void storeLittleEndian (uint32_t value, uint8_t* destination, int numBytes) noexcept
{
    for (int i = 0; i < numBytes; ++i)
        destination[i] = (uint8_t)(value >> (8 * i));
}
} // namespace

float softCeiling (float sample) noexcept
{
    const auto magnitude = std::abs (sample);
    if (magnitude <= ceilingKnee)
        return sample;
    // Not a number fails the comparison above, so it arrives here and must be caught before it
    // reaches the integer rounding.
    if (std::isnan (sample))
        return 0.0f;

    // tanh leaves the knee with slope 1, so the slope has no corner there, and approaches the
    // room left above the knee without reaching it.
    constexpr float room = 1.0f - ceilingKnee;
    // Worked on the magnitude, with the sign put back last: 1.0 gives 0.891 + 0.109 * tanh (1),
    // about 0.974, and -1.0 gives about -0.974.
    return std::copysign (ceilingKnee + room * std::tanh ((magnitude - ceilingKnee) / room), sample);
}

int bytesPerSample (ASIOSampleType sampleType) noexcept
{
    switch (sampleType)
    {
    case ASIOSTInt24LSB:
        return 3;
    case ASIOSTInt32LSB:
        return 4;
    // Must agree with the default case of fromFloat(), which clears two bytes per sample.
    default:
        return 2;
    }
}

void toFloat (const void* source, ASIOSampleType sampleType, float* destination, int numSamples) noexcept
{
    using juce::ByteOrder;
    const auto* bytes = static_cast<const uint8_t*> (source);

    switch (sampleType)
    {
    case ASIOSTInt16LSB:
        for (int k = 0; k < numSamples; ++k)
            destination[k] = (float)(int16_t)ByteOrder::littleEndianShort (bytes + 2 * k) / 32768.0f;
        break;
    case ASIOSTInt24LSB:
        for (int k = 0; k < numSamples; ++k)
            destination[k] = (float)ByteOrder::littleEndian24Bit (bytes + 3 * k) / 8388608.0f;
        break;
    case ASIOSTInt32LSB:
        // The cast to int32_t restores the sign. Dividing in double leaves a single rounding, the
        // final one to float.
        for (int k = 0; k < numSamples; ++k)
            destination[k] = (float)((double)(int32_t)ByteOrder::littleEndianInt (bytes + 4 * k) / 2147483648.0);
        break;
    default:
        juce::FloatVectorOperations::clear (destination, numSamples);
        break;
    }
}

void fromFloat (const float* source, void* destination, ASIOSampleType sampleType, int numSamples) noexcept
{
    using juce::jlimit;
    using juce::roundToInt;
    auto* bytes = static_cast<uint8_t*> (destination);

    switch (sampleType)
    {
    case ASIOSTInt16LSB:
        for (int k = 0; k < numSamples; ++k)
        {
            const auto value = roundToInt (jlimit (-32767.0f, 32767.0f, softCeiling (source[k]) * 32767.0f));
            storeLittleEndian ((uint32_t)value, bytes + 2 * k, 2);
        }
        break;
    case ASIOSTInt24LSB:
        for (int k = 0; k < numSamples; ++k)
        {
            const auto value = roundToInt (jlimit (-8388607.0f, 8388607.0f, softCeiling (source[k]) * 8388607.0f));
            storeLittleEndian ((uint32_t)value, bytes + 3 * k, 3);
        }
        break;
    case ASIOSTInt32LSB:
        for (int k = 0; k < numSamples; ++k)
        {
            // Done in double because float cannot hold 2147483647: it would round up to
            // 2147483648, one more than int32_t can take.
            const auto value = (int32_t)std::lround (
                jlimit (-2147483647.0, 2147483647.0, (double)softCeiling (source[k]) * 2147483647.0));
            storeLittleEndian ((uint32_t)value, bytes + 4 * k, 4);
        }
        break;
    default:
        juce::zeromem (destination, (size_t)numSamples * 2);
        break;
    }
}
} // namespace zel::AsioSamples
