/*
 * Gives one audio stream a private plug-in instance that tracks a shared slot: preparing notes the
 * slot's generation and copies its instance, and blocks run only while that generation still
 * matches.
 */
#include "FollowingPluginInstance.h"

namespace zel
{

void FollowingPluginInstance::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const auto generation = settings.getGeneration();

    if (!own || generation != followedGeneration.load (std::memory_order_relaxed))
    {
        // A null result empties own, so the next prepare tries again.
        own.reset (settings.makeAnotherInstance());
        followedGeneration.store (generation, std::memory_order_release);
    }

    own.prepareToPlay (sampleRate, maximumBlockSize);
}

bool FollowingPluginInstance::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                            PluginSlot::Processing processing) noexcept
{
    if (settings.getGeneration() != followedGeneration.load (std::memory_order_acquire))
        return false;

    return own.processBlockFollowing (settings, buffer, midi, processing);
}

} // namespace zel
