// Process-wide owners of the external plug-in instances (the equaliser, the four noise
// reducers and the voice changer).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Owns one plug-in instance, or nothing, and is the one door through which it is prepared and
    run.

    Several users share one instance (the engine's microphone denoiser and a graph node, for
    example), and a plug-in must never be prepared on one thread while another runs it. The slot
    therefore guards the instance with a spin lock: reset() and prepareToPlay() (message thread)
    hold it for their whole call, processBlock() (audio thread) only tries it and, when the lock
    is busy, leaves that one block unprocessed instead of waiting.

    A plug-in that needs more channels than a caller's buffer has (a stereo plug-in on the mono
    microphone) runs on the slot's own scratch buffer, sized in prepareToPlay(), so it never
    reads a channel the caller does not have and nothing is allocated on the audio thread.

    Users on the message thread read the instance through get() for parameters, state and
    editors; everyone checks for an empty slot first.
*/
class PluginSlot
{
public:
    PluginSlot() = default;

    juce::AudioPluginInstance* get() const noexcept { return instance.get(); }
    juce::AudioPluginInstance* operator->() const noexcept { return instance.get(); }
    explicit operator bool() const noexcept { return instance != nullptr; }

    /** Replaces (and deletes) the instance. Message thread. */
    void reset (std::unique_ptr<juce::AudioPluginInstance> newInstance = {});

    /** Prepares the instance and sizes the scratch buffer; nothing when empty. Message thread. */
    void prepareToPlay (double sampleRate, int maximumBlockSize);

    /** Runs the instance on the buffer in place. False, with the buffer untouched, when the slot
        is empty, not prepared for a narrower buffer, or being prepared or replaced right now.
        Never blocks and never allocates. */
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;

    /** The instance's parameter at an index of its parameter list; nullptr when the slot is empty
        or the plug-in has no such parameter. */
    juce::AudioProcessorParameter* getParameter (int index) const noexcept;

private:
    bool processThroughScratch (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;

    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioBuffer<float> scratch;
    int instanceChannels = 0;

    // Held by whoever replaces, prepares or runs the instance.
    juce::SpinLock useLock;

    JUCE_DECLARE_NON_COPYABLE (PluginSlot)
};

// The slots, filled by loadComponentPlugins() at start-up and emptied by
// unloadComponentPlugins() at shutdown (ComponentPlugins.h).
extern PluginSlot eqInstance;
extern PluginSlot denoiseInstanceA;
extern PluginSlot denoiseInstanceB;
extern PluginSlot denoiseInstanceC;
extern PluginSlot denoiseInstanceD;
extern PluginSlot voiceChangerInstance;
