/*
 * Divides the work between two plug-in instances: audio calls go to the processor's own reducer,
 * while state calls go to the instance in the shared slot. prepareToPlay() has to run before the
 * reducer has an instance to process with. The four subclasses differ only in the slot and name
 * they pass up and in the editor they create.
 */
#include "DenoisePlugin.h"

#include "DenoiseEditor.h"

namespace zel
{

// The slot is held by reference, so it must outlive the processor.
DenoisePlugin::DenoisePlugin (PluginSlot& instanceSlot, juce::String processorName)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::mono(), true)
                                .withOutput ("Output", juce::AudioChannelSet::mono(), true)),
      slot (instanceSlot), reducer (instanceSlot), name (std::move (processorName))
{
}

void DenoisePlugin::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    reducer.prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
    // The latency is read after the reducer is prepared, because before the first call there is no
    // instance to ask. A changed value notifies listeners, which is how the InternalPlugin around
    // this processor learns of it.
    setLatencySamples (reducer.getLatencySamples());
}

void DenoisePlugin::reset()
{
    reducer.resetAudio();
}

void DenoisePlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    reducer.processBlock (buffer, midi);
}

void DenoisePlugin::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    reducer.processBlock (buffer, midi, PluginSlot::Processing::bypassed);
}

void DenoisePlugin::getStateInformation (juce::MemoryBlock& destination)
{
    if (auto* instance = slot.get())
        instance->getStateInformation (destination);
}

// The state lands in the shared instance, so restoring one node changes the settings of every
// processor on the same slot.
void DenoisePlugin::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto* instance = slot.get())
        instance->setStateInformation (data, sizeInBytes);
}

DenoisePluginA::DenoisePluginA() : DenoisePlugin (denoiseInstanceA, juce::String::fromUTF8 ("降噪A")) {}
DenoisePluginB::DenoisePluginB() : DenoisePlugin (denoiseInstanceB, juce::String::fromUTF8 ("降噪B")) {}
DenoisePluginC::DenoisePluginC() : DenoisePlugin (denoiseInstanceC, juce::String::fromUTF8 ("降噪C")) {}
DenoisePluginD::DenoisePluginD() : DenoisePlugin (denoiseInstanceD, juce::String::fromUTF8 ("降噪D")) {}

juce::AudioProcessorEditor* DenoisePluginA::createEditor()
{
    return new DenoiseEditorA (*this);
}

juce::AudioProcessorEditor* DenoisePluginB::createEditor()
{
    return new DenoiseEditorB (*this);
}

juce::AudioProcessorEditor* DenoisePluginC::createEditor()
{
    return new DenoiseEditorC (*this);
}

juce::AudioProcessorEditor* DenoisePluginD::createEditor()
{
    return new DenoiseEditorD (*this);
}

} // namespace zel
