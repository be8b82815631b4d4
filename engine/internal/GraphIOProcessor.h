// The effect graph's audio input and output nodes, under the program's own names.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel
{

class GraphIOProcessor : public juce::AudioProcessorGraph::AudioGraphIOProcessor
{
public:
    explicit GraphIOProcessor (IODeviceType);

    static juce::String inputName();  // "麦克风声音"
    static juce::String outputName(); // "输出到播放或录音"

    const juce::String getName() const override;
    void fillInPluginDescription (juce::PluginDescription&) const override;
};

} // namespace zel
