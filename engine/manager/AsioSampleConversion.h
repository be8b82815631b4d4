// Sample conversion between the ASIO driver's channel buffers and the audio callback's float
// channels. Each driver buffer holds one channel of little-endian signed integers of the
// channel's ASIO sample type: 16 bits (full scale 32768), 24 bits packed in 3 bytes (8388608) or
// 32 bits (2147483648). Runs on the buffer thread: no allocation, no locks.
#pragma once

#include "device/asio/Iasio.h"

#include <cstdint>

namespace zel::AsioSamples
{
/** Bytes one sample of the type takes in a driver buffer; 2 for a type the device does not know. */
int bytesPerSample (ASIOSampleType sampleType) noexcept;

/** Reads numSamples samples of the type into floats in [-1, 1). A type the device does not know
    gives silence. */
void toFloat (const void* source, ASIOSampleType sampleType, float* destination, int numSamples) noexcept;

/** Writes numSamples floats as samples of the type, clipped to the type's range (symmetrical:
    -1.0 becomes -32767, not -32768, for 16 bits). A type the device does not know gets
    numSamples 16-bit silent samples. */
void fromFloat (const float* source, void* destination, ASIOSampleType sampleType, int numSamples) noexcept;
} // namespace zel::AsioSamples
