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

/** The curve every output sample goes through before it becomes an integer: unchanged up to
    -1 dBFS, above it bending with a continuous slope towards full scale, which only an
    infinite input reaches. A loud mix is thus rounded off instead of cut flat at full scale.
    Not a number gives 0. */
float softCeiling (float sample) noexcept;

/** Writes numSamples floats through softCeiling() as samples of the type (symmetrical: -1.0
    would become -32767, not -32768, for 16 bits). A type the device does not know gets
    numSamples 16-bit silent samples. */
void fromFloat (const float* source, void* destination, ASIOSampleType sampleType, int numSamples) noexcept;
} // namespace zel::AsioSamples
