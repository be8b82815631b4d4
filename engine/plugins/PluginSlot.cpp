#include "PluginSlot.h"

PluginSlot eqInstance;
PluginSlot denoiseInstanceA;
PluginSlot denoiseInstanceB;
PluginSlot denoiseInstanceC;
PluginSlot denoiseInstanceD;
PluginSlot voiceChangerInstance;

void PluginSlot::reset (std::unique_ptr<juce::AudioPluginInstance> newInstance)
{
    std::unique_ptr<juce::AudioPluginInstance> old;
    {
        const juce::SpinLock::ScopedLockType lock (useLock);
        old = std::exchange (instance, std::move (newInstance));
        scratch.setSize (0, 0);
        instanceChannels = 0;
    }
    // The old plug-in is deleted outside the lock: its destructor may take a while.
}

void PluginSlot::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const juce::SpinLock::ScopedLockType lock (useLock);
    if (instance == nullptr)
        return;

    instance->prepareToPlay (sampleRate, maximumBlockSize);
    instanceChannels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    scratch.setSize (instanceChannels, juce::jmax (1, maximumBlockSize));
}

bool PluginSlot::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (useLock);
    if (!lock.isLocked() || instance == nullptr)
        return false;

    if (buffer.getNumChannels() < instanceChannels)
        return processThroughScratch (buffer, midi);

    instance->processBlock (buffer, midi);
    return true;
}

bool PluginSlot::processThroughScratch (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    const auto capacity = scratch.getNumSamples();
    if (capacity == 0 || scratch.getNumChannels() < instanceChannels)
        return false;

    const auto channels = buffer.getNumChannels();
    const auto total = buffer.getNumSamples();

    // A block longer than the one prepared for runs in prepared-size pieces.
    for (int start = 0; start < total; start += capacity)
    {
        const auto n = juce::jmin (capacity, total - start);
        scratch.setSize (instanceChannels, n, false, false, true);
        for (int ch = 0; ch < instanceChannels; ++ch)
        {
            if (ch < channels)
                scratch.copyFrom (ch, 0, buffer, ch, start, n);
            else
                scratch.clear (ch, 0, n);
        }

        instance->processBlock (scratch, midi);

        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, start, scratch, ch, 0, n);
    }
    scratch.setSize (instanceChannels, capacity, false, false, true);
    return true;
}

juce::AudioProcessorParameter* PluginSlot::getParameter (int index) const noexcept
{
    if (instance == nullptr)
        return nullptr;
    const auto& parameters = instance->getParameters();
    return juce::isPositiveAndBelow (index, parameters.size()) ? parameters[index] : nullptr;
}
