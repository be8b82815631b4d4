// The top-level window of a node of the effect graph: one per node and window kind.
#pragma once

#include "engine/graph/PluginWindowFactory.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace zel
{
class PluginGraph;

/** Shows one kind of editor of a node: "Normal" (the processor's own editor, or the generic one
    when it has none), "Generic", "Programs", "IO" or "Debug". The graph owns the window (its list
    of active windows); the window holds its node, so the processor outlives the editor.

    The node's properties follow the window: "uiopen_<kind>" is set while it is open and cleared
    when the user closes it; "uiLastX_<kind>"/"uiLastY_<kind>" hold its last position, where it
    reopens (kept on screen); a window without a stored position is centred on the program's
    first window. */
class PluginWindow final : public juce::DocumentWindow
{
public:
    PluginWindow (PluginGraph&, juce::AudioProcessorGraph::Node::Ptr, PluginWindowKind);
    ~PluginWindow() override;

    PluginWindowKind getKind() const noexcept { return kind; }
    juce::AudioProcessorGraph::NodeID getNodeID() const noexcept { return node->nodeID; }

    void moved() override;
    void closeButtonPressed() override;

    /** The content a kind shows for the node's processor. */
    static std::unique_ptr<juce::Component> createContent (PluginGraph&, juce::AudioProcessorGraph::Node&,
                                                           PluginWindowKind);

private:
    juce::String property (const char* prefix) const;

    PluginGraph& graph;
    const juce::AudioProcessorGraph::Node::Ptr node;
    const PluginWindowKind kind;

    JUCE_DECLARE_NON_COPYABLE (PluginWindow)
};

} // namespace zel
