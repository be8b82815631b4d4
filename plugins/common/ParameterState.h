// State blocks of the product plug-ins: every parameter's normalised value, in list order.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

namespace ParameterState
{
/** Replaces the block's contents with the processor's parameter values (see PluginStateBlock.h). */
void write (const juce::AudioProcessor&, uint32_t tag, juce::MemoryBlock& destination);

/** Applies a block written by write(); a malformed or foreign block changes nothing and gives
    false. A block with fewer values than the processor has parameters sets the ones it holds. */
bool read (juce::AudioProcessor&, uint32_t tag, const void* data, int sizeInBytes);
} // namespace ParameterState
