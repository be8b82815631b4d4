/*
 * Presents the plug-in held by voiceChangerInstance as a processor of its own. The slot is not a
 * member, so every MpPlugin works on the same one. prepareToPlay() readies the slot before audio
 * passes through it, while the editor and state methods ask it for its plug-in on each call and
 * handle an empty slot themselves.
 */
#include "MpPlugin.h"

#include "../plugins/PluginSlot.h"
#include "MpEditor.h"

namespace zel
{

MpPlugin::MpPlugin()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

const juce::String MpPlugin::getName() const
{
    // The literal holds UTF-8 bytes, so it is decoded explicitly; the plain const char*
    // constructor of juce::String expects ASCII.
    return juce::String::fromUTF8 ("另类变声");
}

void MpPlugin::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    voiceChangerInstance.prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
    // Read after the slot is prepared, since a plug-in may settle its latency only then.
    setLatencySamples (voiceChangerInstance.getLatencySamples());
}

void MpPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    voiceChangerInstance.processBlock (buffer, midi);
}

void MpPlugin::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    voiceChangerInstance.processBlock (buffer, midi, PluginSlot::Processing::bypassed);
}

bool MpPlugin::hasEditor() const
{
    const auto* instance = voiceChangerInstance.get();
    return instance != nullptr && instance->hasEditor();
}

juce::AudioProcessorEditor* MpPlugin::createEditor()
{
    auto* instance = voiceChangerInstance.get();
    if (instance == nullptr || !instance->hasEditor())
        return nullptr;

    // A plug-in can report an editor and still return none. Until MpEditor takes ownership, the
    // unique_ptr holds the new editor.
    std::unique_ptr<juce::AudioProcessorEditor> pluginEditor (instance->createEditor());
    if (pluginEditor == nullptr)
        return nullptr;

    return new MpEditor (*this, std::move (pluginEditor));
}

void MpPlugin::getStateInformation (juce::MemoryBlock& destination)
{
    // With an empty slot the destination is left untouched.
    if (auto* instance = voiceChangerInstance.get())
        instance->getStateInformation (destination);
}

void MpPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto* instance = voiceChangerInstance.get())
        instance->setStateInformation (data, sizeInBytes);
}

} // namespace zel
