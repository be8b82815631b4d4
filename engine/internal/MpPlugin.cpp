#include "MpPlugin.h"

#include "../plugins/PluginSlot.h"

MpPlugin::MpPlugin()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

const juce::String MpPlugin::getName() const
{
    return juce::String::fromUTF8 ("另类变声");
}

void MpPlugin::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    voiceChangerInstance.prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
}

void MpPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    voiceChangerInstance.processBlock (buffer, midi);
}

juce::AudioProcessorEditor* MpPlugin::createEditor()
{
    auto* instance = voiceChangerInstance.get();
    return instance != nullptr ? instance->createEditorIfNeeded() : nullptr;
}

void MpPlugin::getStateInformation (juce::MemoryBlock& destination)
{
    if (auto* instance = voiceChangerInstance.get())
        instance->getStateInformation (destination);
}

void MpPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto* instance = voiceChangerInstance.get())
        instance->setStateInformation (data, sizeInBytes);
}
