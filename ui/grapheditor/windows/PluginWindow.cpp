#include "PluginWindow.h"

#include "IOConfigurationWindow.h"
#include "PluginDebugWindow.h"
#include "ProgramAudioProcessorEditor.h"
#include "engine/graph/PluginGraph.h"

namespace zel
{
namespace
{
std::unique_ptr<juce::Component> genericEditor (juce::AudioProcessor& processor)
{
    auto editor = std::make_unique<juce::GenericAudioProcessorEditor> (processor);
    editor->setSize (editor->getWidth(), juce::jmin (editor->getHeight(), 400));
    return editor;
}

/** The program's first top-level window other than `self`, to centre new windows on. */
juce::Component* firstOtherTopLevel (const juce::Component* self)
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* window = juce::TopLevelWindow::getTopLevelWindow (i); window != self)
            return window;
    return nullptr;
}
} // namespace

std::unique_ptr<juce::Component> PluginWindow::createContent (PluginGraph& graph, juce::AudioProcessorGraph::Node& node,
                                                              PluginWindowKind kind)
{
    auto* processor = node.getProcessor();
    if (processor == nullptr)
        return nullptr;

    switch (kind)
    {
    case PluginWindowKind::normal:
        // An editor already showing elsewhere belongs to that place: this window gets the generic one.
        if (processor->getActiveEditor() == nullptr)
            if (auto* editor = processor->createEditorIfNeeded())
                return std::unique_ptr<juce::Component> (editor);
        return genericEditor (*processor);
    case PluginWindowKind::generic:
        return genericEditor (*processor);
    case PluginWindowKind::programs:
        return std::make_unique<ProgramAudioProcessorEditor> (*processor);
    case PluginWindowKind::io:
        return std::make_unique<IOConfigurationWindow> (*processor, graph, node.nodeID);
    case PluginWindowKind::debug:
        return std::make_unique<PluginDebugWindow> (*processor);
    }
    return nullptr;
}

PluginWindow::PluginWindow (PluginGraph& owner, juce::AudioProcessorGraph::Node::Ptr n, PluginWindowKind k)
    : juce::DocumentWindow (
          n->getProcessor()->getName(),
          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      graph (owner), node (std::move (n)), kind (k)
{
    setUsingNativeTitleBar (true);

    // Read before anything moves the window (moving stores the position).
    const bool hasPosition =
        node->properties.contains (property ("uiLastX_")) && node->properties.contains (property ("uiLastY_"));
    const juce::Point<int> stored ((int)node->properties.getWithDefault (property ("uiLastX_"), 0),
                                   (int)node->properties.getWithDefault (property ("uiLastY_"), 0));

    centreAroundComponent (firstOtherTopLevel (this), 400, 300);
    if (auto content = createContent (graph, *node, kind))
        setContentOwned (content.release(), true);

    if (hasPosition)
    {
        // A position from another screen layout is pulled back onto a display; the size stays.
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        const auto* display = displays.getDisplayForPoint (stored);
        const auto area = display != nullptr ? display->userArea : displays.getTotalBounds (true);
        setTopLeftPosition (
            juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - getWidth()), stored.x),
            juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - getHeight()), stored.y));
    }

    node->properties.set (property ("uiopen_"), true);
    setVisible (true);
}

PluginWindow::~PluginWindow()
{
    // The editor goes first, while the node reference keeps its processor alive: members are
    // released before the base class would delete the content.
    clearContentComponent();
}

juce::String PluginWindow::property (const char* prefix) const
{
    return juce::String (prefix) + pluginWindowKindName (kind);
}

void PluginWindow::moved()
{
    juce::DocumentWindow::moved();
    node->properties.set (property ("uiLastX_"), getX());
    node->properties.set (property ("uiLastY_"), getY());
}

void PluginWindow::closeButtonPressed()
{
    node->properties.set (property ("uiopen_"), false);
    graph.closeWindow (this); // deletes this
}

} // namespace zel
