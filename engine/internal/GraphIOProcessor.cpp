/*
 * Gives the graph's audio input and output nodes their own names and an identifier derived from
 * those names.
 */
#include "GraphIOProcessor.h"

#include "NameHash.h"

namespace zel
{

GraphIOProcessor::GraphIOProcessor (IODeviceType type) : juce::AudioProcessorGraph::AudioGraphIOProcessor (type) {}

juce::String GraphIOProcessor::inputName()
{
    return juce::String::fromUTF8 ("麦克风声音");
}

juce::String GraphIOProcessor::outputName()
{
    return juce::String::fromUTF8 ("输出到播放或录音");
}

const juce::String GraphIOProcessor::getName() const
{
    switch (getType())
    {
    case audioInputNode:
        return inputName();
    case audioOutputNode:
        return outputName();
    // The MIDI node types keep the names JUCE gives them.
    default:
        return juce::AudioProcessorGraph::AudioGraphIOProcessor::getName();
    }
}

void GraphIOProcessor::fillInPluginDescription (juce::PluginDescription& d) const
{
    juce::AudioProcessorGraph::AudioGraphIOProcessor::fillInPluginDescription (d);
    // The base call must come first: it fills d.name through the overridden getName(), and the
    // hash is taken from that.
    d.uniqueId = d.deprecatedUid = hashPluginName (d.name);
}

} // namespace zel
