// The node editor of the effect graph: one box per node with its pins, a curve per connection.
#pragma once

#include "engine/graph/PluginGraph.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace zel
{

class GraphEditorPanel;

/** One channel (or the MIDI stream) of a node: inputs on the node's top edge, outputs on its
    bottom edge. Dragging from a pin to another one connects them. */
class PinComponent : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr int size = 16;

    PinComponent (GraphEditorPanel&, juce::AudioProcessorGraph::NodeAndChannel, bool isInput);

    const juce::AudioProcessorGraph::NodeAndChannel pin;
    const bool isInput;

    bool isMidi() const noexcept { return pin.isMIDI(); }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    GraphEditorPanel& panel;
};

/** A node: a rounded box with its name, an editor button and a bypass button, and its pins.
    Dragging moves it, a double click opens its editor, a right click its menu. */
class PluginComponent : public juce::Component,
                        private juce::AudioProcessorParameter::Listener,
                        private juce::AsyncUpdater
{
public:
    static constexpr int width = 150, height = 60;

    enum MenuItem
    {
        deleteNode = 1,
        disconnectAll = 2
    };

    PluginComponent (GraphEditorPanel&, juce::AudioProcessorGraph::NodeID);
    ~PluginComponent() override;

    const juce::AudioProcessorGraph::NodeID nodeID;

    /** Whether this box shows that node (a load replaces the graph, and a node of the new one
        may have the ID of an old one). */
    bool shows (const juce::AudioProcessorGraph::Node* n) const noexcept { return heldNode.get() == n; }

    /** Places the box and its pins for the node's stored position in the panel. */
    void update();

    /** What the node menu's items do (1 delete the node, 2 remove its connections). */
    void menuItemChosen (int item);

    PinComponent* findPin (int channel, bool isInput) const;
    juce::Button& getEditorButton() noexcept { return editorButton; }
    juce::Button& getBypassButton() noexcept { return bypassButton; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

private:
    void parameterValueChanged (int, float) override { triggerAsyncUpdate(); }
    void parameterGestureChanged (int, bool) override {}
    void handleAsyncUpdate() override { repaint(); }

    juce::AudioProcessorGraph::Node* node() const;
    void toggleBypass();
    void openWindow();
    void showMenu();

    GraphEditorPanel& panel;
    // Keeps the processor (and its bypass parameter, which this listens to) until this goes,
    // even when the node has left the graph before the panel's rebuild.
    juce::AudioProcessorGraph::Node::Ptr heldNode;
    juce::String name;
    juce::AudioProcessorParameter* bypassParameter = nullptr;
    std::vector<std::unique_ptr<PinComponent>> pins;
    juce::ShapeButton editorButton, bypassButton;
    juce::DropShadowEffect shadow;
    juce::Point<int> dragStart;
    bool moved = false;
};

/** A connection, drawn as a curve from an output pin down to an input pin. Dragging one of its
    ends away takes the connection off that pin; dropping it elsewhere reconnects it. */
class ConnectorComponent : public juce::Component
{
public:
    ConnectorComponent (GraphEditorPanel&, juce::AudioProcessorGraph::Connection);

    juce::AudioProcessorGraph::Connection connection;

    /** Ends in panel coordinates. */
    void setEnds (juce::Point<float> from, juce::Point<float> to);
    void update();

    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    GraphEditorPanel& panel;
    juce::Point<float> start, end;
    juce::Path curve;
    bool dragging = false;
};

/** The editor panel. Positions are kept in the graph as fractions of the panel's size; the
    components are rebuilt whenever the graph changes. Plug-ins dragged from the plug-in list
    ("n, m", rows from 1) become nodes at the drop point, each through the same rule as a node of
    an effect file (resolveNodeDescription). */
class GraphEditorPanel : public juce::Component,
                         private juce::ChangeListener,
                         public juce::DragAndDropContainer,
                         public juce::DragAndDropTarget
{
public:
    GraphEditorPanel (PluginGraph&, const juce::KnownPluginList&, const juce::File& pluginFolder);
    ~GraphEditorPanel() override;

    PluginGraph& graph;

    /** Brings the node and connector components in line with the graph. */
    void updateComponents();

    PluginComponent* getComponentForNode (juce::AudioProcessorGraph::NodeID) const;
    ConnectorComponent* getComponentForConnection (const juce::AudioProcessorGraph::Connection&) const;
    int getNumConnectors() const noexcept { return (int)connectors.size(); }
    PinComponent* findPinAt (juce::Point<float> panelPosition) const;

    /** A panel position as the fractions the graph stores, and back. */
    juce::Point<double> toFraction (juce::Point<int> panelPosition) const;
    juce::Point<int> fromFraction (juce::Point<double> fraction) const;

    /** Adds the known types at the 0-based rows as nodes at the panel position; rows outside the
        list and plug-ins the node rule refuses are left out. Returns how many were asked for. */
    int addPluginsAt (const juce::Array<int>& rows, juce::Point<int> panelPosition);

    // Connection dragging, from a pin or a connector's end.
    void beginConnectorDrag (juce::AudioProcessorGraph::NodeAndChannel source,
                             juce::AudioProcessorGraph::NodeAndChannel destination, const juce::MouseEvent&);
    void dragConnector (const juce::MouseEvent&);
    void endDraggingConnector (const juce::MouseEvent&);

    void paint (juce::Graphics&) override;
    void resized() override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    const juce::KnownPluginList& knownPlugins;
    const juce::File pluginFolder;
    std::vector<std::unique_ptr<PluginComponent>> nodes;
    std::vector<std::unique_ptr<ConnectorComponent>> connectors;
    std::unique_ptr<ConnectorComponent> draggingConnector;
};

} // namespace zel
