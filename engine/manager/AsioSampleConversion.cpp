#include "AsioSampleConversion.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace zel::AsioSamples
{
namespace
{
void storeLittleEndian (uint32_t value, uint8_t* destination, int numBytes) noexcept
{
    for (int i = 0; i < numBytes; ++i)
        destination[i] = (uint8_t)(value >> (8 * i));
}
} // namespace

int bytesPerSample (ASIOSampleType sampleType) noexcept
{
    switch (sampleType)
    {
    case ASIOSTInt24LSB:
        return 3;
    case ASIOSTInt32LSB:
        return 4;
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
            const auto value = roundToInt (jlimit (-32767.0f, 32767.0f, source[k] * 32767.0f));
            storeLittleEndian ((uint32_t)value, bytes + 2 * k, 2);
        }
        break;
    case ASIOSTInt24LSB:
        for (int k = 0; k < numSamples; ++k)
        {
            const auto value = roundToInt (jlimit (-8388607.0f, 8388607.0f, source[k] * 8388607.0f));
            storeLittleEndian ((uint32_t)value, bytes + 3 * k, 3);
        }
        break;
    case ASIOSTInt32LSB:
        for (int k = 0; k < numSamples; ++k)
        {
            const auto value = (int32_t)std::lround (jlimit (-2147483647.0, 2147483647.0, source[k] * 2147483647.0));
            storeLittleEndian ((uint32_t)value, bytes + 4 * k, 4);
        }
        break;
    default:
        juce::zeromem (destination, (size_t)numSamples * 2);
        break;
    }
}
} // namespace zel::AsioSamples
