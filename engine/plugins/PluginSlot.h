// Process-wide owners of the external plug-in instances (the equaliser, the four noise
// reducers and the voice changer).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace zel
{

/** Owns one plug-in instance, or nothing, and is the one door through which it is prepared and
    run.

    Several users share one instance (the pages and the effect graph's voice-changer nodes, for
    example), and a plug-in must never be prepared on one thread while another runs it. The slot
    therefore guards the instance with a spin lock: reset() and prepareToPlay() (message thread)
    hold it for their whole call, processBlock() (audio thread) only tries it and, when the lock
    is busy, leaves that one block unprocessed instead of waiting.

    A plug-in that needs more channels than a caller's buffer has (a stereo plug-in on the mono
    microphone) runs on the slot's own scratch buffer, sized in prepareToPlay(), so it never
    reads a channel the caller does not have and nothing is allocated on the audio thread.

    Users on the message thread read the instance through get() for parameters, state and
    editors; everyone checks for an empty slot first.

    A plug-in that keeps audio history (the noise reducer buffers whole frames) cannot carry two
    streams at once. Its slot is then filled together with a factory, and every user that runs
    audio takes an instance of its own (FollowingPluginInstance) that follows the shared one's
    parameters; the shared instance keeps the settings the pages, editors and saved graphs read
    and write.
*/
class PluginSlot
{
public:
    PluginSlot() = default;

    juce::AudioPluginInstance* get() const noexcept { return instance.get(); }
    juce::AudioPluginInstance* operator->() const noexcept { return instance.get(); }
    explicit operator bool() const noexcept { return instance != nullptr; }

    /** How a block goes through the instance. */
    enum class Processing
    {
        active,  // processBlock
        bypassed // processBlockBypassed: the plug-in's own bypass, which keeps its latency
    };

    /** Makes another instance of the slot's plug-in; message thread. */
    using InstanceFactory = std::function<std::unique_ptr<juce::AudioPluginInstance>()>;

    /** Replaces (and deletes) the instance; `makeAnother`, when given, makes more of the same
        plug-in for users that need audio state of their own. Message thread. */
    void reset (std::unique_ptr<juce::AudioPluginInstance> newInstance = {}, InstanceFactory makeAnother = {});

    /** Changes with every reset(), so a user can tell that the instance it copied is gone. */
    uint32_t getGeneration() const noexcept { return generation.load (std::memory_order_acquire); }

    /** A new instance of the slot's plug-in carrying the shared instance's state; nullptr when the
        slot is empty, was filled without a factory, or the factory fails. Message thread. */
    std::unique_ptr<juce::AudioPluginInstance> makeAnotherInstance() const;

    /** Prepares the instance and sizes the scratch buffer; nothing when empty. Message thread. */
    void prepareToPlay (double sampleRate, int maximumBlockSize);

    /** Clears the instance's audio history (AudioProcessor::reset), so it replays nothing from
        before. A second prepareToPlay() with the same settings leaves a hosted plug-in as it
        was, history and all. Nothing when empty. Message thread, while no block runs. */
    void resetAudio();

    /** Runs the instance on the buffer in place. False, with the buffer untouched, when the slot
        is empty, not prepared for a narrower buffer, or being prepared or replaced right now.
        Never blocks and never allocates. */
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                       Processing = Processing::active) noexcept;

    /** As processBlock(), after bringing every parameter of this slot's instance to the value the
        same parameter has in `settings`' instance. When `settings` is busy being replaced the
        parameters stay as they were for this block. Never blocks and never allocates. */
    bool processBlockFollowing (const PluginSlot& settings, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                Processing = Processing::active) noexcept;

    /** The instance's latency in samples as it last reported it; 0 when the slot is empty. */
    int getLatencySamples() const noexcept;

    /** The instance's parameter at an index of its parameter list; nullptr when the slot is empty
        or the plug-in has no such parameter. */
    juce::AudioProcessorParameter* getParameter (int index) const noexcept;

private:
    bool processLocked (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, Processing) noexcept;
    bool processThroughScratch (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, Processing) noexcept;
    void run (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, Processing) noexcept;
    void copyParametersTo (juce::AudioPluginInstance& follower) const noexcept;

    std::unique_ptr<juce::AudioPluginInstance> instance;
    InstanceFactory factory;
    std::atomic<uint32_t> generation{0};
    juce::AudioBuffer<float> scratch;
    int instanceChannels = 0;

    // Held by whoever replaces, prepares or runs the instance, or copies its parameters out.
    mutable juce::SpinLock useLock;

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

} // namespace zel
