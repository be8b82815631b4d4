/*
 * Shows an effect graph as boxes joined by curves and turns mouse gestures into edits of that
 * graph. The graph holds the real state: most gestures change it first, its change broadcast
 * reaches the panel, and updateComponents() then adds, removes and places components to match.
 * Boxes own their pins, and curves find their ends by asking the boxes for pins, so boxes have to
 * be placed before curves. Pins and existing curves share one connector drag kept by the panel,
 * which runs as begin, drag and end.
 */
#include "GraphEditorPanel.h"

#include "engine/graph/NodeFileRule.h"
#include "engine/pluginlist/MyPluginList.h"

namespace zel
{

namespace
{
using Graph = juce::AudioProcessorGraph;

// The literals here hold Chinese text as UTF-8 bytes, and JUCE's plain const char* constructor
// expects ASCII, so such text has to be decoded explicitly.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

constexpr juce::uint32 outlineColour = 0xff87ceeb;
constexpr juce::uint32 activeColour = 0xffb8860b;
constexpr juce::uint32 bypassedColour = 0xff808080;
constexpr int buttonSize = 20;

/** A bypassed node's body: every channel moved two sevenths of the way to white. */
juce::Colour lightened (juce::Colour c)
{
    // The multiplication comes before the division because 5 / 7 alone is 0 in integers. Black
    // gives 255 - 1275 / 7 = 73, 185 gives 255 - 50 = 205, and 255 stays 255, so the result cannot
    // leave the byte range.
    const auto lift = [] (juce::uint8 v) { return (juce::uint8) (255 - (255 - v) * 5 / 7); };
    return juce::Colour (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()), c.getAlpha());
}

/** A square outline with two fader lines and their knobs. */
juce::Path editorIcon()
{
    juce::Path outline;
    outline.addRectangle (1.0f, 1.0f, 18.0f, 18.0f);
    outline.startNewSubPath (7.0f, 4.0f);
    outline.lineTo (7.0f, 16.0f);
    outline.startNewSubPath (13.0f, 4.0f);
    outline.lineTo (13.0f, 16.0f);
    juce::Path icon;
    // A shape button fills its path, and bare lines enclose no area, so the outline is first
    // turned into the area of a 1.5 wide stroke.
    juce::PathStrokeType (1.5f).createStrokedPath (icon, outline);
    // Added after the stroking so that the knobs come out solid. Each is 4 wide and centred on its
    // fader line: 5 + 2 = 7 and 11 + 2 = 13.
    icon.addRectangle (5.0f, 6.0f, 4.0f, 3.0f);
    icon.addRectangle (11.0f, 11.0f, 4.0f, 3.0f);
    return icon;
}

juce::Path filledSquare()
{
    juce::Path p;
    p.addRectangle (0.0f, 0.0f, 20.0f, 20.0f);
    return p;
}

// Pin bounds are relative to the box and box positions relative to the panel, so the two are
// added. A lone input on a 150 wide box sits at (67, 0) with its centre at (75, 8); with the box
// at (200, 100) the result is (275, 108).
juce::Point<float> pinCentreInPanel (const PinComponent& pin)
{
    const auto* node = pin.getParentComponent();
    return (pin.getBounds().getCentre() + (node != nullptr ? node->getPosition() : juce::Point<int>())).toFloat();
}
} // namespace

//==============================================================================
PinComponent::PinComponent (GraphEditorPanel& p, Graph::NodeAndChannel pinGiven, bool input)
    : pin (pinGiven), isInput (input), panel (p)
{
    setSize (size, size);
    // A pin whose node is not in the graph is still built, just without a tooltip.
    if (auto* node = panel.graph.graph().getNodeForId (pin.nodeID))
    {
        juce::String tip;
        if (pin.isMIDI())
            tip = isInput ? "MIDI Input" : "MIDI Output";
        else if (auto* processor = node->getProcessor())
        {
            int busChannel = 0;
            const auto bus =
                processor->getOffsetInBusBufferForAbsoluteChannelIndex (isInput, pin.channelIndex, busChannel);
            if (auto* b = processor->getBus (isInput, bus))
                tip = b->getName() + ": " +
                      juce::AudioChannelSet::getAbbreviatedChannelTypeName (
                          b->getCurrentLayout().getTypeOfChannel (busChannel));
        }
        setTooltip (tip);
    }
}

void PinComponent::paint (juce::Graphics& g)
{
    const auto w = (float)getWidth(), h = (float)getHeight();
    // Half a disc on the node's edge: inputs open upwards, outputs downwards.
    juce::Path p;
    // At the usual size of 16 the disc covers 4 to 12 both ways. The stem runs from the middle to
    // the edge facing the box body: down for an input, up for an output.
    p.addEllipse (w * 0.25f, h * 0.25f, w * 0.5f, h * 0.5f);
    p.addRectangle (w * 0.4f, isInput ? h * 0.5f : 0.0f, w * 0.2f, h * 0.5f);
    g.setColour (isMidi() ? juce::Colours::red : juce::Colours::green);
    g.fillPath (p);
}

void PinComponent::mouseDown (const juce::MouseEvent& e)
{
    // The pressed pin becomes the fixed end. The other end gets a default NodeID, and that is the
    // mark by which dragConnector() and endDraggingConnector() recognise the loose end.
    const Graph::NodeAndChannel none{{}, pin.channelIndex};
    panel.beginConnectorDrag (isInput ? none : pin, isInput ? pin : none, e);
}

void PinComponent::mouseDrag (const juce::MouseEvent& e)
{
    // JUCE keeps sending drag and release events to the component that was pressed, even when the
    // mouse is far outside it, so the pin passes them on and the panel converts the coordinates.
    panel.dragConnector (e);
}

void PinComponent::mouseUp (const juce::MouseEvent& e)
{
    panel.endDraggingConnector (e);
}

//==============================================================================
PluginComponent::PluginComponent (GraphEditorPanel& p, Graph::NodeID id)
    : nodeID (id), panel (p),
      editorButton ("editor", juce::Colours::black, juce::Colours::darkgrey, juce::Colours::grey),
      bypassButton ("bypass", juce::Colour (activeColour), juce::Colour (activeColour).brighter (0.2f),
                    juce::Colour (activeColour).darker (0.2f))
{
    setSize (width, height);
    shadow.setShadowProperties (juce::DropShadow (juce::Colours::black.withAlpha (0.5f), 3, {0, 1}));
    // The component keeps only a pointer to the effect; the shadow stays a member of this box and
    // the destructor has to detach it.
    setComponentEffect (&shadow);

    editorButton.setShape (editorIcon(), false, true, false);
    editorButton.onClick = [this] { openWindow(); };
    bypassButton.setShape (filledSquare(), false, true, false);
    bypassButton.onClick = [this] { toggleBypass(); };
    addAndMakeVisible (editorButton);
    addAndMakeVisible (bypassButton);

    // Taken before the processor is touched, so that the processor and the bypass parameter found
    // below stay alive as long as this box.
    heldNode = node();
    if (auto* n = heldNode.get())
    {
        auto* processor = n->getProcessor();
        name = processor->getName();

        // Pins are stored in channel order with MIDI last, and resized() lays them out in that
        // order from left to right. They are made only here, so a processor whose channel count
        // changes later keeps its old pins until the box is rebuilt.
        const auto addPins = [&] (bool isInput, int channels, bool midi)
        {
            for (int c = 0; c < channels; ++c)
                pins.push_back (std::make_unique<PinComponent> (panel, Graph::NodeAndChannel{nodeID, c}, isInput));
            if (midi)
                pins.push_back (std::make_unique<PinComponent> (
                    panel, Graph::NodeAndChannel{nodeID, Graph::midiChannelIndex}, isInput));
        };
        addPins (true, processor->getTotalNumInputChannels(), processor->acceptsMidi());
        addPins (false, processor->getTotalNumOutputChannels(), processor->producesMidi());
        for (auto& pin : pins)
            addAndMakeVisible (*pin);

        // Stays null for a processor without a bypass parameter. Changes may be reported from any
        // thread, so the callback only triggers an async update, which repaints on the message
        // thread.
        if ((bypassParameter = processor->getBypassParameter()) != nullptr)
            bypassParameter->addListener (this);
    }
    // setSize() above already ran this once, but with no pins yet. The size does not change again,
    // so the pins need this explicit call to get their places.
    resized();
}

PluginComponent::~PluginComponent()
{
    // The parameter still exists here because heldNode is released only after the destructor body.
    if (bypassParameter != nullptr)
        bypassParameter->removeListener (this);
    // The members, the shadow among them, are destroyed before the Component base, which must not
    // be left pointing at a dead effect.
    setComponentEffect (nullptr);
}

// Looked up afresh on each call, so the result is null once the node has left the graph. heldNode
// may still keep the removed node alive at that point, which is why callers here use this lookup
// for the current state.
Graph::Node* PluginComponent::node() const
{
    return panel.graph.graph().getNodeForId (nodeID);
}

// Inputs and outputs both count channels from 0, so the direction is part of the key. MIDI pins
// are found by passing midiChannelIndex as the channel. Returns null if there is no such pin.
PinComponent* PluginComponent::findPin (int channel, bool isInput) const
{
    for (auto& pin : pins)
        if (pin->isInput == isInput && pin->pin.channelIndex == channel)
            return pin.get();
    return nullptr;
}

void PluginComponent::update()
{
    // The stored fraction describes the centre of the box, matching what mouseDrag() writes; using
    // the top left corner in just one of the two would make boxes jump.
    const auto centre = panel.fromFraction (panel.graph.getNodePosition (nodeID));
    setCentrePosition (centre);
    const auto bypassed = node() != nullptr && node()->isBypassed();
    const auto colour = juce::Colour (bypassed ? bypassedColour : activeColour);
    bypassButton.setColours (colour, colour.brighter (0.2f), colour.darker (0.2f));
    repaint();
}

void PluginComponent::resized()
{
    // Pins spread evenly along the top (inputs) and bottom (outputs) edges.
    for (const bool isInput : {true, false})
    {
        // Counted first, since the spacing depends on the number of pins on this edge. Both
        // counters start again for the other edge.
        int count = 0, index = 0;
        for (auto& pin : pins)
            count += pin->isInput == isInput ? 1 : 0;
        for (auto& pin : pins)
            if (pin->isInput == isInput)
            {
                // n pins split the width into n + 1 gaps, and the index is raised before use so
                // the first pin is not at the edge. With two pins on 150 the centres are 50 and
                // 100, so the left sides are 42 and 92.
                const auto x = (getWidth() * ++index) / (count + 1) - PinComponent::size / 2;
                pin->setTopLeftPosition (x, isInput ? 0 : getHeight() - PinComponent::size);
            }
    }
    // On a 150 wide box the buttons cover 102 to 122 and 124 to 144, inside the body that ends at
    // 146. The name in paint() is given the space up to 102, so these numbers belong together.
    editorButton.setBounds (getWidth() - 48, 20, buttonSize, buttonSize);
    bypassButton.setBounds (editorButton.getRight() + 2, 20, buttonSize, buttonSize);
}

void PluginComponent::paint (juce::Graphics& g)
{
    // The 16 pixels left free above and below are the pin strips, so this has to follow
    // PinComponent::size. At height 60 the body runs from 16 to 44.
    const auto body = juce::Rectangle<float> (4.0f, 16.0f, (float)getWidth() - 8.0f, (float)getHeight() - 32.0f);
    auto fill = getLookAndFeel().findColour (juce::TextEditor::backgroundColourId);
    if (node() != nullptr && node()->isBypassed())
        fill = lightened (fill);
    g.setColour (fill);
    g.fillRoundedRectangle (body, 8.0f);
    g.setColour (juce::Colour (outlineColour));
    g.drawRoundedRectangle (body, 8.0f, 1.0f);

    // Black on a light body; a dark look's body would swallow it, so white there.
    g.setColour (fill.getPerceivedBrightness() > 0.5f ? juce::Colours::black : juce::Colours::white);
    g.setFont (juce::Font (13.0f, juce::Font::bold));
    g.drawFittedText (name, juce::Rectangle<int> (4, 16, getWidth() - 52, getHeight() - 32),
                      juce::Justification::centred, 2);
}

void PluginComponent::mouseDown (const juce::MouseEvent& e)
{
    moved = false;
    // Position at the press, to which mouseDrag() adds the whole distance dragged so far.
    dragStart = getPosition();
    toFront (false);
    if (e.mods.isPopupMenu())
        showMenu();
}

void PluginComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        return;
    // Stays true once set, so a box dragged away and back again still counts as moved on release.
    moved = moved || e.getDistanceFromDragStart() > 2;
    // Worked out from the start of the drag and not from the current position, so the rounding in
    // the stored fraction does not add up over many mouse steps.
    setTopLeftPosition (dragStart + e.getOffsetFromDragStart());
    panel.graph.setNodePosition (nodeID, panel.toFraction (getBounds().getCentre()));
    // Lays out the curves again so that they follow the box. Nothing may come after this call,
    // because it deletes this box if its node is no longer in the graph.
    panel.updateComponents();
}

void PluginComponent::mouseUp (const juce::MouseEvent&)
{
    // Reported once at the end of a drag instead of at each mouse step. A plain click, or a drag
    // of at most 2 pixels, reports nothing.
    if (moved)
        panel.graph.changed();
}

void PluginComponent::mouseDoubleClick (const juce::MouseEvent&)
{
    openWindow();
}

void PluginComponent::openWindow()
{
    // A null result means there is no window to show, and the request ends there.
    if (auto* window = panel.graph.getOrCreateWindowFor (node(), PluginWindowKind::normal))
        window->toFront (true);
}

void PluginComponent::toggleBypass()
{
    auto* n = node();
    if (n == nullptr)
        return;
    // The new state comes from the node and not from the button's colour, since the bypass
    // parameter can also be changed elsewhere.
    const auto bypass = !n->isBypassed();
    n->setBypassed (bypass);
    // A processor with its own bypass parameter is told as well, 1 for bypassed and 0 for active,
    // so its editor can show the same state.
    if (auto* parameter = n->getProcessor()->getBypassParameter())
        parameter->setValueNotifyingHost (bypass ? 1.0f : 0.0f);
    panel.graph.changed();
    update();
}

void PluginComponent::showMenu()
{
    juce::PopupMenu menu;
    menu.addItem (deleteNode, utf8 ("删除"));
    menu.addItem (disconnectAll, utf8 ("断开连接"));
    // The call returns at once and the box may be gone when an item is picked; the safe pointer is
    // then null and the choice is dropped. A dismissed menu reports 0, which matches neither item
    // because they start at 1.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [safe = juce::Component::SafePointer<PluginComponent> (this)] (int item)
                        {
                            if (safe != nullptr)
                                safe->menuItemChosen (item);
                        });
}

void PluginComponent::menuItemChosen (int item)
{
    // The panel rebuilds once the graph reports the change: this component may go then.
    if (item == deleteNode)
        panel.graph.graph().removeNode (nodeID);
    else if (item == disconnectAll)
        panel.graph.graph().disconnectNode (nodeID);
}

//==============================================================================
ConnectorComponent::ConnectorComponent (GraphEditorPanel& p, Graph::Connection c) : connection (c), panel (p)
{
    setAlwaysOnTop (false);
}

void ConnectorComponent::setEnds (juce::Point<float> from, juce::Point<float> to)
{
    start = from;
    end = to;
    // Covers the whole panel so that the curve's own coordinates equal panel coordinates. Because
    // of that size, hitTest() has to turn away clicks that are not near the curve.
    setBounds (panel.getLocalBounds());
    curve.clear();
    curve.startNewSubPath (start);
    // The control points lie below the start and above the end, so the curve leaves an output
    // downwards and enters an input from above. From (100, 100) to (160, 300) the bend is 100 and
    // both control points are at y 200. The minimum of 20 keeps a visible bow when the ends are
    // level.
    const auto bend = std::max (20.0f, std::abs (end.y - start.y) * 0.5f);
    curve.cubicTo (start.x, start.y + bend, end.x, end.y - bend, end.x, end.y);
    repaint();
}

void ConnectorComponent::update()
{
    auto* source = panel.getComponentForNode (connection.source.nodeID);
    auto* destination = panel.getComponentForNode (connection.destination.nodeID);
    auto* sourcePin = source != nullptr ? source->findPin (connection.source.channelIndex, false) : nullptr;
    auto* destinationPin =
        destination != nullptr ? destination->findPin (connection.destination.channelIndex, true) : nullptr;
    // With either pin missing the curve keeps its last shape.
    if (sourcePin != nullptr && destinationPin != nullptr)
        setEnds (pinCentreInPanel (*sourcePin), pinCentreInPanel (*destinationPin));
}

bool ConnectorComponent::hitTest (int x, int y)
{
    if (dragging)
        return true;
    juce::Point<float> nearest;
    // Within 5 pixels counts as a hit, which is easier to grab than the 3 pixel line itself. Other
    // points fall through to the curves and the panel behind.
    curve.getNearestPoint ({(float)x, (float)y}, nearest);
    return nearest.getDistanceFrom ({(float)x, (float)y}) < 5.0f;
}

void ConnectorComponent::paint (juce::Graphics& g)
{
    // While an end is being pulled, the panel's temporary connector is drawn in place of this one.
    if (dragging)
        return;
    const auto midi = connection.source.isMIDI() || connection.destination.isMIDI();
    g.setColour (midi ? juce::Colours::red : juce::Colours::green);
    g.strokePath (curve, juce::PathStrokeType (3.0f));
}

void ConnectorComponent::mouseDown (const juce::MouseEvent&)
{
    dragging = false;
}

void ConnectorComponent::mouseDrag (const juce::MouseEvent& e)
{
    // From here on the panel moves the temporary connector; this component only passes the events
    // along.
    if (dragging)
    {
        panel.dragConnector (e);
        return;
    }
    // Small movements during a click must not pull the connection off.
    if (e.getDistanceFromDragStart() < 5)
        return;

    // The end nearer the press comes off; the other end stays on its pin.
    dragging = true;
    repaint();
    // Comparable with start and end as it stands, because this component covers the panel from its
    // origin.
    const auto at = e.getMouseDownPosition().toFloat();
    auto source = connection.source, destination = connection.destination;
    // With ends at (100, 100) and (100, 300), a press at (100, 150) is 50 from the source and 150
    // from the destination, so the source comes loose. A tie loosens the destination.
    if (at.getDistanceFrom (start) < at.getDistanceFrom (end))
        source = {{}, source.channelIndex};
    else
        destination = {{}, destination.channelIndex};
    // The old connection stays in the graph during the whole drag and is removed on release.
    panel.beginConnectorDrag (source, destination, e);
}

void ConnectorComponent::mouseUp (const juce::MouseEvent& e)
{
    if (!dragging)
        return;
    // The old connection goes first; the drop may make a new one (or the same one again).
    const auto old = connection;
    // Kept in a local, like the connection, so that the calls below read no members of a curve
    // whose connection has just been removed.
    auto& p = panel;
    // Done even when the drop hits no pin, so dropping an end on empty space deletes the
    // connection.
    p.graph.graph().removeConnection (old);
    p.endDraggingConnector (e);
}

//==============================================================================
GraphEditorPanel::GraphEditorPanel (PluginGraph& g, const juce::KnownPluginList& known, const juce::File& folder)
    : graph (g), knownPlugins (known), pluginFolder (folder)
{
    // The graph and the plug-in list are held by reference and have to outlive the panel. No boxes
    // are made yet; the first resize or graph change does that.
    graph.graphChanges.addChangeListener (this);
    setOpaque (true);
}

GraphEditorPanel::~GraphEditorPanel()
{
    // Unsubscribed first, so no change callback can rebuild components while they are being
    // destroyed. The children refer back to the panel and are released while its members still
    // exist.
    graph.graphChanges.removeChangeListener (this);
    draggingConnector.reset();
    connectors.clear();
    nodes.clear();
}

void GraphEditorPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.setFont (22.0f);
    g.drawText (utf8 ("效果编辑区"), 20, 20, 100, 22, juce::Justification::centredLeft);
    g.setFont (18.0f);
    // Wide enough for a line of seven characters at this height, so the lines break where written.
    g.drawMultiLineText (utf8 ("列表里插件可以\n拖动到右侧进行\n连线编辑"), 20, 200, 130);
    g.setColour (juce::Colours::grey);
    g.drawRect (getLocalBounds());
}

void GraphEditorPanel::resized()
{
    // Positions are stored as fractions, so a new panel size moves each box and with it the
    // curves.
    updateComponents();
}

void GraphEditorPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateComponents();
}

juce::Point<double> GraphEditorPanel::toFraction (juce::Point<int> p) const
{
    // An unsized panel gives the middle instead of dividing by zero. At width 800, x 200 becomes
    // 0.25. Points outside the panel are not clamped and give values below 0 or above 1.
    return {getWidth() > 0 ? p.x / (double)getWidth() : 0.5, getHeight() > 0 ? p.y / (double)getHeight() : 0.5};
}

juce::Point<int> GraphEditorPanel::fromFraction (juce::Point<double> f) const
{
    return {juce::roundToInt (f.x * getWidth()), juce::roundToInt (f.y * getHeight())};
}

PluginComponent* GraphEditorPanel::getComponentForNode (Graph::NodeID id) const
{
    for (auto& n : nodes)
        if (n->nodeID == id)
            return n.get();
    return nullptr;
}

ConnectorComponent* GraphEditorPanel::getComponentForConnection (const Graph::Connection& c) const
{
    for (auto& connector : connectors)
        if (connector->connection == c)
            return connector.get();
    return nullptr;
}

PinComponent* GraphEditorPanel::findPinAt (juce::Point<float> position) const
{
    // Pin bounds are moved into panel coordinates and grown by 2 on each side, so a 16 pixel pin
    // has a 20 pixel target. The children also include the two buttons, which the cast leaves out.
    // Where boxes overlap, the one created first wins.
    for (auto& n : nodes)
        for (auto* child : n->getChildren())
            if (auto* pin = dynamic_cast<PinComponent*> (child))
                if ((pin->getBounds() + n->getPosition()).toFloat().expanded (2.0f).contains (position))
                    return pin;
    return nullptr;
}

void GraphEditorPanel::updateComponents()
{
    const auto& graphNodes = graph.graph().getNodes();

    // Removal comes before adding: a box for an old node with a reused ID has to go first, or the
    // loop below would find it and make no box for the new node.
    std::erase_if (nodes, [this] (const auto& n) { return !n->shows (graph.graph().getNodeForId (n->nodeID)); });
    for (auto* n : graphNodes)
        if (getComponentForNode (n->nodeID) == nullptr)
            addAndMakeVisible (*nodes.emplace_back (std::make_unique<PluginComponent> (*this, n->nodeID)));
    // Curves read pin positions, so the boxes have to be in place before the connector update at
    // the end.
    for (auto& n : nodes)
        n->update();

    const auto connections = graph.graph().getConnections();
    // Matched by value on both ends, so a connection that is still there keeps its curve
    // component.
    std::erase_if (connectors, [&] (const auto& c)
                   { return std::find (connections.begin(), connections.end(), c->connection) == connections.end(); });
    for (const auto& c : connections)
        if (getComponentForConnection (c) == nullptr)
        {
            auto& added = *connectors.emplace_back (std::make_unique<ConnectorComponent> (*this, c));
            addAndMakeVisible (added);
            // Curves lie behind the boxes, so pins and buttons get the mouse first where they
            // overlap.
            added.toBack();
        }
    for (auto& c : connectors)
        c->update();
}

int GraphEditorPanel::addPluginsAt (const juce::Array<int>& rows, juce::Point<int> position)
{
    // A copy of the list, so the rows keep their meaning through the loop even if the list
    // changes.
    const auto types = knownPlugins.getTypes();
    int added = 0;
    for (auto row : rows)
    {
        if (!juce::isPositiveAndBelow (row, types.size()))
            continue;
        // The rule may give no description, and such a row is skipped without stopping the others.
        // With 5 known types, rows 0, 7 and 2 return 2 if both valid rows resolve.
        if (const auto description = resolveNodeDescription (types.getReference (row), pluginFolder, knownPlugins))
        {
            graph.addPlugin (*description, toFraction (position));
            ++added;
        }
    }
    return added;
}

//==============================================================================
void GraphEditorPanel::beginConnectorDrag (Graph::NodeAndChannel source, Graph::NodeAndChannel destination,
                                           const juce::MouseEvent& e)
{
    // Replaces any connector left from an earlier drag, so there is at most one.
    draggingConnector = std::make_unique<ConnectorComponent> (*this, Graph::Connection{source, destination});
    // The temporary curve lies above everything else and must not take mouse events from the
    // components below.
    draggingConnector->setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*draggingConnector);
    // Gives the curve its ends straight away, before the first mouse movement.
    dragConnector (e);
}

void GraphEditorPanel::dragConnector (const juce::MouseEvent& e)
{
    if (draggingConnector == nullptr)
        return;
    // Events arrive relative to the pin or curve that was pressed, so they are converted first.
    const auto at = e.getEventRelativeTo (this).position;
    auto& c = draggingConnector->connection;

    // Falls back to the mouse position if the fixed pin cannot be found, for instance when its box
    // has gone during the drag.
    auto fixedEnd = at;
    const auto fixedIsSource = c.source.nodeID != Graph::NodeID();
    if (auto* node = getComponentForNode (fixedIsSource ? c.source.nodeID : c.destination.nodeID))
        if (auto* pin =
                node->findPin (fixedIsSource ? c.source.channelIndex : c.destination.channelIndex, !fixedIsSource))
            fixedEnd = pinCentreInPanel (*pin);

    // Over a pin that fits, the loose end snaps to it.
    auto looseEnd = at;
    // A fixed source needs an input pin and a fixed destination an output pin, which is what
    // comparing the two flags tests. Only the direction is checked here, not whether both ends are
    // MIDI or audio.
    if (auto* pin = findPinAt (at); pin != nullptr && pin->isInput == fixedIsSource)
        looseEnd = pinCentreInPanel (*pin);

    // setEnds() expects the output end first whichever end is held, or the curve would bend the
    // wrong way.
    if (fixedIsSource)
        draggingConnector->setEnds (fixedEnd, looseEnd);
    else
        draggingConnector->setEnds (looseEnd, fixedEnd);
}

void GraphEditorPanel::endDraggingConnector (const juce::MouseEvent& e)
{
    if (draggingConnector == nullptr)
        return;
    auto connection = draggingConnector->connection;
    // Removed before the drop is judged, so the temporary curve disappears on each of the early
    // returns below too.
    draggingConnector.reset();

    const auto at = e.getEventRelativeTo (this).position;
    auto* pin = findPinAt (at);
    if (pin == nullptr)
        return;
    if (connection.source.nodeID == Graph::NodeID())
    {
        if (pin->isInput)
            return;
        connection.source = pin->pin;
    }
    else
    {
        if (!pin->isInput)
            return;
        connection.destination = pin->pin;
    }
    // JUCE refuses a duplicate, a node joined to itself and a mix of MIDI and audio, and the graph
    // then stays as it was. The curve for an accepted connection comes from updateComponents().
    graph.graph().addConnection (connection);
}

//==============================================================================
bool GraphEditorPanel::isInterestedInDragSource (const SourceDetails& details)
{
    // Row lists arrive as text. Other kinds of description, and text beginning with PLUGIN, are
    // turned down here and so do not reach itemDropped().
    return details.description.isString() && !details.description.toString().startsWith ("PLUGIN");
}

void GraphEditorPanel::itemDropped (const SourceDetails& details)
{
    const auto rows = rowsFromDragDescription (details.description.toString(), knownPlugins.getNumTypes());
    // The drop position is already relative to the panel. Several rows dropped together are all
    // placed at this one point.
    addPluginsAt (rows, details.localPosition.toInt());
}

} // namespace zel
