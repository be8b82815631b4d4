/*
 * Copies parameter values to and from the tagged block by list position alone. Inserting or
 * reordering parameters would make stored blocks set the wrong ones, whereas appending keeps them
 * usable.
 */
#include "ParameterState.h"

#include "PluginStateBlock.h"

namespace ParameterState
{

void write (const juce::AudioProcessor& processor, uint32_t tag, juce::MemoryBlock& destination)
{
    const auto& parameters = processor.getParameters();
    std::array<float, zelstate::maxValues> values{};
    const auto count = std::min ((size_t)parameters.size(), zelstate::maxValues);
    for (size_t i = 0; i < count; ++i)
        values[i] = parameters[(int)i]->getValue();

    const auto block = zelstate::encode (tag, std::span<const float> (values.data(), count));
    destination.replaceAll (block.data(), block.size());
}

bool read (juce::AudioProcessor& processor, uint32_t tag, const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return false;

    // The whole block is decoded before the first parameter is touched, so a bad value near its
    // end cannot leave the processor half restored.
    const auto decoded =
        zelstate::decode (tag, std::span<const std::byte> (static_cast<const std::byte*> (data), (size_t)sizeInBytes));
    if (!decoded)
        return false;

    const auto& parameters = processor.getParameters();
    // Three stored values on a processor with five parameters set the first three; surplus values
    // are ignored.
    const auto count = std::min (decoded->count, (size_t)parameters.size());
    for (size_t i = 0; i < count; ++i)
        parameters[(int)i]->setValueNotifyingHost (decoded->values[i]);
    return true;
}

} // namespace ParameterState
