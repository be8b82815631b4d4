/*
 * Keeps a plug-in instance behind a spin lock, so the message thread can replace or prepare it
 * while audio blocks keep arriving. Refilling a slot discards the channel count and scratch
 * buffer, and preparing sets them again, so it has to follow each refill. A block that gets the
 * lock may first take parameter values from another slot, then runs directly on the caller's
 * buffer, or through the scratch buffer when the caller has too few channels.
 */
#include "PluginSlot.h"

namespace zel
{

PluginSlot eqInstance;
PluginSlot denoiseInstanceA;
PluginSlot denoiseInstanceB;
PluginSlot denoiseInstanceC;
PluginSlot denoiseInstanceD;
PluginSlot voiceChangerInstance;

void PluginSlot::reset (std::unique_ptr<juce::AudioPluginInstance> newInstance, InstanceFactory makeAnother)
{
    std::unique_ptr<juce::AudioPluginInstance> old;
    {
        const juce::SpinLock::ScopedLockType lock (useLock);
        old = std::exchange (instance, std::move (newInstance));
        // An emptied slot drops its factory too, so it cannot go on making instances.
        factory = instance != nullptr ? std::move (makeAnother) : InstanceFactory();
        scratch.setSize (0, 0);
        instanceChannels = 0;
        generation.fetch_add (1, std::memory_order_acq_rel);
    }
    // The old plug-in is deleted outside the lock: its destructor may take a while.
}

std::unique_ptr<juce::AudioPluginInstance> PluginSlot::makeAnotherInstance() const
{
    if (instance == nullptr || !factory)
        return {};

    auto another = factory();
    if (another == nullptr)
        return {};

    // The full state is copied once here; afterwards copyParametersTo() carries over only
    // parameter values.
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    if (state.getSize() > 0)
        another->setStateInformation (state.getData(), (int)state.getSize());
    return another;
}

void PluginSlot::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const juce::SpinLock::ScopedLockType lock (useLock);
    if (instance == nullptr)
        return;

    instance->prepareToPlay (sampleRate, maximumBlockSize);
    // One buffer carries both input and output, so the wider side counts: 1 in and 2 out needs 2
    // channels.
    instanceChannels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    // At least one sample, because processThroughScratch() takes a capacity of 0 as unprepared and
    // advances by it.
    scratch.setSize (instanceChannels, juce::jmax (1, maximumBlockSize));
}

void PluginSlot::resetAudio()
{
    const juce::SpinLock::ScopedLockType lock (useLock);
    if (instance != nullptr)
        instance->reset();
}

bool PluginSlot::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, Processing processing) noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (useLock);
    if (!lock.isLocked() || instance == nullptr)
        return false;

    return processLocked (buffer, midi, processing);
}

bool PluginSlot::processBlockFollowing (const PluginSlot& settings, juce::AudioBuffer<float>& buffer,
                                        juce::MidiBuffer& midi, Processing processing) noexcept
{
    // This slot's lock is held while the settings slot's is tried; as neither is waited for, two
    // slots cannot deadlock here.
    const juce::SpinLock::ScopedTryLockType lock (useLock);
    if (!lock.isLocked() || instance == nullptr)
        return false;

    settings.copyParametersTo (*instance);
    return processLocked (buffer, midi, processing);
}

int PluginSlot::getLatencySamples() const noexcept
{
    const auto* current = instance.get();
    return current != nullptr ? current->getLatencySamples() : 0;
}

void PluginSlot::copyParametersTo (juce::AudioPluginInstance& follower) const noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (useLock);
    if (!lock.isLocked() || instance == nullptr)
        return;

    // Parameter values are atomics in the hosting and in the plug-ins; setting one is the
    // host's automation path, made for the audio thread.
    // The bypass is each user's own (the microphone's switch), not a shared setting.
    const auto& from = instance->getParameters();
    const auto& to = follower.getParameters();
    const auto* ownBypass = follower.getBypassParameter();
    // Parameters are paired by index, which relies on both instances being the same plug-in.
    for (int i = 0, n = juce::jmin (from.size(), to.size()); i < n; ++i)
    {
        if (to.getUnchecked (i) == ownBypass)
            continue;
        const auto value = from.getUnchecked (i)->getValue();
        if (to.getUnchecked (i)->getValue() != value)
            to.getUnchecked (i)->setValue (value);
    }
}

bool PluginSlot::processLocked (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                Processing processing) noexcept
{
    if (buffer.getNumChannels() < instanceChannels)
        return processThroughScratch (buffer, midi, processing);

    run (buffer, midi, processing);
    return true;
}

void PluginSlot::run (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, Processing processing) noexcept
{
    if (processing == Processing::bypassed)
        instance->processBlockBypassed (buffer, midi);
    else
        instance->processBlock (buffer, midi);
}

bool PluginSlot::processThroughScratch (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                        Processing processing) noexcept
{
    // The capacity is read back from the scratch buffer's current size, so that size must be
    // restored before returning.
    const auto capacity = scratch.getNumSamples();
    if (capacity == 0 || scratch.getNumChannels() < instanceChannels)
        return false;

    const auto channels = buffer.getNumChannels();
    const auto total = buffer.getNumSamples();

    // A block longer than the one prepared for runs in prepared-size pieces.
    for (int start = 0; start < total; start += capacity)
    {
        const auto n = juce::jmin (capacity, total - start);
        // Shrinks to the piece's length without reallocating, as n never exceeds the capacity.
        // With 512 prepared, a block of 1200 runs as 512, 512 and 176.
        scratch.setSize (instanceChannels, n, false, false, true);
        for (int ch = 0; ch < instanceChannels; ++ch)
        {
            // Channels the caller lacks are silenced, or the plug-in would read its previous
            // output there as input.
            if (ch < channels)
                scratch.copyFrom (ch, 0, buffer, ch, start, n);
            else
                scratch.clear (ch, 0, n);
        }

        run (scratch, midi, processing);

        // Only the caller's channels go back; what the plug-in wrote to the extra ones is dropped.
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, start, scratch, ch, 0, n);
    }
    // Without this, a last piece of 176 would become the capacity for the next block.
    scratch.setSize (instanceChannels, capacity, false, false, true);
    return true;
}

juce::AudioProcessorParameter* PluginSlot::getParameter (int index) const noexcept
{
    if (instance == nullptr)
        return nullptr;
    const auto& parameters = instance->getParameters();
    // Negative indexes are rejected as well as those past the end.
    return juce::isPositiveAndBelow (index, parameters.size()) ? parameters[index] : nullptr;
}

} // namespace zel
