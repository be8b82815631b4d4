// One user's own instance of a slot's plug-in, for a processor whose audio history belongs to a
// single stream.
#pragma once

#include "PluginSlot.h"

#include <atomic>
#include <cstdint>

namespace zel
{

/** Runs audio through an instance of its own, made from the settings slot's factory and kept in
    step with the slot's shared instance: its state is copied when it is made, and before every
    block it takes the shared instance's parameter values. Two users (the microphone path and a
    graph node, say) thus share the settings but never each other's buffered frames.

    While the settings slot is empty, or has been refilled since this user last prepared, blocks
    pass unchanged; the next prepareToPlay() makes an instance of the new plug-in. */
class FollowingPluginInstance
{
public:
    explicit FollowingPluginInstance (PluginSlot& settingsSlot) : settings (settingsSlot) {}

    /** Makes the own instance when there is none yet or the slot has been refilled, then
        prepares it. Message thread. */
    void prepareToPlay (double sampleRate, int maximumBlockSize);

    /** Runs the own instance in place; false, with the buffer untouched, when there is none or it
        no longer matches the slot. Never blocks and never allocates. */
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                       PluginSlot::Processing = PluginSlot::Processing::active) noexcept;

    /** Clears the own instance's audio history; message thread, while no block runs. */
    void resetAudio() { own.resetAudio(); }

    /** The own instance's latency; 0 when there is none. */
    int getLatencySamples() const noexcept { return own.getLatencySamples(); }

    /** The own instance (nullptr when there is none); for inspection. */
    juce::AudioPluginInstance* get() const noexcept { return own.get(); }

private:
    PluginSlot& settings;
    PluginSlot own;
    std::atomic<uint32_t> followedGeneration{0};

    JUCE_DECLARE_NON_COPYABLE (FollowingPluginInstance)
};

} // namespace zel
