// The effect graph as a new document has it: the audio input node wired to both outputs, so the
// microphone passes unchanged, played by JUCE's graph player as the program registers it with
// the engine.
#pragma once

#include "engine/manager/SpecialAudioMgr.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace zeltest
{

class EmptyEffectGraph
{
public:
    explicit EmptyEffectGraph (double sampleRate = 48000.0)
    {
        using IO = juce::AudioProcessorGraph::AudioGraphIOProcessor;
        graph.setPlayConfigDetails (4, 4, sampleRate, zel::SpecialAudioMgr::maxBlockSamples);
        const auto input = graph.addNode (std::make_unique<IO> (IO::audioInputNode))->nodeID;
        const auto output = graph.addNode (std::make_unique<IO> (IO::audioOutputNode))->nodeID;
        graph.addConnection ({{input, 0}, {output, 0}});
        graph.addConnection ({{input, 0}, {output, 1}});
        player.setProcessor (&graph);
    }

    ~EmptyEffectGraph() { player.setProcessor (nullptr); }

    juce::AudioProcessorGraph graph;
    juce::AudioProcessorPlayer player;
};

} // namespace zeltest
