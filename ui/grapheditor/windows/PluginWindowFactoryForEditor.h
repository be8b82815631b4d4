// The graph editor's plug-in windows, as the effect graph document opens them.
#pragma once

#include "engine/graph/PluginWindowFactory.h"

#include <functional>

namespace zel
{
class PluginGraph;

/** Makes PluginWindows for one graph. Install it with graph.setWindowFactory (&factory) after
    both exist; it takes itself out of the graph (closing its windows) when destroyed, so either
    may go first.

    Window scaling: the graph decides, while creating a VST-family plug-in, whether the system
    scales its editor (PluginGraph::shouldAutoScale). Linux has no per-thread DPI awareness to
    switch: the windows here are shown at the editor's own size. */
class PluginWindowFactoryForEditor final : public PluginWindowFactory
{
public:
    /** showAudioSettings: the host's audio-settings command (a built-in node without an editor
        opens it); may be empty. */
    PluginWindowFactoryForEditor (PluginGraph&, std::function<void()> showAudioSettings = {});
    ~PluginWindowFactoryForEditor() override;

    std::unique_ptr<juce::Component> createWindow (juce::AudioProcessorGraph::Node&, PluginWindowKind) override;
    void showAudioSettings() override;

private:
    PluginGraph& graph;
    std::function<void()> audioSettings;

    JUCE_DECLARE_NON_COPYABLE (PluginWindowFactoryForEditor)
};

} // namespace zel
