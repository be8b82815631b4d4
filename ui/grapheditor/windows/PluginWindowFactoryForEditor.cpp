/*
 * Turns the graph's requests for a plug-in window into PluginWindow objects, and passes requests
 * for the audio settings to the callback given at construction.
 */
#include "PluginWindowFactoryForEditor.h"

#include "PluginWindow.h"
#include "engine/graph/PluginGraph.h"

namespace zel
{

PluginWindowFactoryForEditor::PluginWindowFactoryForEditor (PluginGraph& g, std::function<void()> showAudioSettings)
    : graph (g), audioSettings (std::move (showAudioSettings))
{
}

PluginWindowFactoryForEditor::~PluginWindowFactoryForEditor()
{
    graph.setWindowFactory (nullptr);
}

std::unique_ptr<juce::Component> PluginWindowFactoryForEditor::createWindow (juce::AudioProcessorGraph::Node& node,
                                                                             PluginWindowKind kind)
{
    // The PluginWindow constructor reads the processor's name without checking, so a node without
    // a processor must stop here.
    if (node.getProcessor() == nullptr)
        return nullptr;
    return std::make_unique<PluginWindow> (graph, juce::AudioProcessorGraph::Node::Ptr (&node), kind);
}

void PluginWindowFactoryForEditor::showAudioSettings()
{
    if (audioSettings)
        audioSettings();
}

} // namespace zel
