/*
 * Widens each stereo block to eight channels with the engine and folds them back into the same two
 * channels, chunk by chunk through a fixed scratch buffer. The shared gain becomes the target of a
 * smoother that advances once per sample, so left and right get the same gain at each moment.
 * prepareToPlay() and reset() jump straight to the current gain, and only reset() clears the
 * engine.
 */
#include "surround/SurroundPlugin.h"

#include "surround/SurroundOutputGain.h"

#include <numbers>

namespace zel
{

SurroundPlugin::SurroundPlugin()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      engine (engineSampleRate), upmixBuffer (SurroundEngine::numOutputs, maxChunk)
{
    engine.setCrossover (70.0f);
    engine.setLfeShare (0.8f);
    engine.setPositionShaping (4.0f, 0.3f, 1.0f);
    roomGain.reset (engineSampleRate, roomGainRampSeconds);
    roomGain.setCurrentAndTargetValue (surroundOutputGain.load (std::memory_order_relaxed));
}

SurroundPlugin::~SurroundPlugin() = default;

void SurroundPlugin::prepareToPlay (double sampleRate, int)
{
    // The engine keeps its 48 kHz set-up and the upmix buffer its size: blocks of any length
    // are taken in pieces that fit. Only the ramp follows the device's rate.
    roomGain.reset (sampleRate > 0.0 ? sampleRate : (double)engineSampleRate, roomGainRampSeconds);
    roomGain.setCurrentAndTargetValue (surroundOutputGain.load (std::memory_order_relaxed));
}

void SurroundPlugin::reset()
{
    engine.reset();
    roomGain.setCurrentAndTargetValue (surroundOutputGain.load (std::memory_order_relaxed));
}

void SurroundPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // With fewer than two channels there is no stereo pair to fold into, so the block is left as
    // it came.
    if (buffer.getNumChannels() < 2)
        return;

    juce::ScopedNoDenormals noDenormals;
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);
    float* const* upmix = upmixBuffer.getArrayOfWritePointers();
    const float* u0 = upmix[0];
    const float* u1 = upmix[1];
    const float* u2 = upmix[2];
    const float* u3 = upmix[3];
    const float* u4 = upmix[4];
    const float* u5 = upmix[5];
    const float* u6 = upmix[6];
    const float* u7 = upmix[7];

    roomGain.setTargetValue (surroundOutputGain.load (std::memory_order_relaxed));

    // A block of 1200 samples is taken as 512, 512 and 176.
    for (int done = 0, total = buffer.getNumSamples(); done < total;)
    {
        const int n = std::min (maxChunk, total - done);
        // Refilled for each chunk, so the engine is handed the start of upmixBuffer whatever the
        // last call left in the array. That is why u0 to u7 are read at i, but left and right at
        // done + i.
        std::copy_n (upmix, SurroundEngine::numOutputs, outputCursors.begin());
        engine.process (left + done, right + done, static_cast<uint32_t> (n), outputCursors.data());

        for (int i = 0; i < n; ++i)
        {
            const float g = roomGain.getNextValue();
            // u1 is missing here, and u0 from the right sum, because their weights are 0.
            left[done + i] = g * (toLeft[0] * u0[i] + toLeft[2] * u2[i] + toLeft[4] * u4[i] + toLeft[5] * u5[i] +
                                  toLeft[6] * u6[i] + toLeft[7] * u7[i] + toLeft[3] * u3[i]);
            right[done + i] = g * (toRight[1] * u1[i] + toRight[2] * u2[i] + toRight[5] * u5[i] + toRight[4] * u4[i] +
                                   toRight[7] * u7[i] + toRight[6] * u6[i] + toRight[3] * u3[i]);
        }
        done += n;
    }
}

} // namespace zel
