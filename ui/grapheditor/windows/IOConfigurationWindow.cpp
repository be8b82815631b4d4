/*
 * Edits the buses of one graph node's processor, with a panel for each direction. A click in the
 * numbered table reaches its panel through the listener, the panel puts the request to the
 * processor, and an accepted change makes the window drop the node's connections and announce it.
 * The panels keep the index of the chosen bus and read names and layouts back from the processor.
 * The constructor suspends the processor before an edit can happen, and the destructor has the
 * graph rebuilt if the node still holds that processor.
 */
#include "IOConfigurationWindow.h"

#include "engine/graph/PluginGraph.h"

namespace zel
{

//==============================================================================
NumberedBoxes::NumberedBoxes (Listener& l, bool canAddColumn, bool canRemoveColumn)
    : juce::TableListBox ("NumberedBoxes"), listener (l), canAdd (canAddColumn), canRemove (canRemoveColumn)
{
    setModel (this);
    setHeaderHeight (0);
    setRowHeight (40);
    // Without stretching, the columns keep the widths they were added with: 40 pixels for a bus,
    // 20 for "+" and "-".
    getHeader().setStretchToFitActive (false);
}

// The column is stored even if its cell has no button yet; refreshComponentForCell applies it when
// it makes one. Switching a button on switches the others off through their radio group.
void NumberedBoxes::setSelected (int columnId)
{
    selected = columnId;
    if (auto* button = dynamic_cast<juce::TextButton*> (getCellComponent (columnId, 0)))
        button->setToggleState (true, juce::dontSendNotification);
}

// The flag is kept as well as applied, because the button may not exist yet or may be set up again
// later by refreshComponentForCell.
void NumberedBoxes::setCanAddColumn (bool can)
{
    if (can != canAdd)
    {
        canAdd = can;
        if (auto* button = getCellComponent (plusButtonColumnId, 0))
            button->setEnabled (can);
    }
}

void NumberedBoxes::setCanRemoveColumn (bool can)
{
    if (can != canRemove)
    {
        canRemove = can;
        if (auto* button = getCellComponent (minusButtonColumnId, 0))
            button->setEnabled (can);
    }
}

void NumberedBoxes::paintRowBackground (juce::Graphics& g, int, int, int, bool)
{
    g.fillAll (juce::Colour (0xff808080));
}

// The table hands over ownership of the existing component, which must be either returned or
// deleted. A reused button may have served the other kind of column, so both branches set the same
// properties: a property set in one must be reset in the other.
juce::Component* NumberedBoxes::refreshComponentForCell (int, int columnId, bool, juce::Component* existing)
{
    auto* button = dynamic_cast<juce::TextButton*> (existing);
    if (button == nullptr)
    {
        // Also reached when there was no component, where deleting null does nothing.
        delete existing;
        button = new juce::TextButton();
    }

    button->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight |
                               juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);

    if (columnId == plusButtonColumnId || columnId == minusButtonColumnId)
    {
        const bool plus = columnId == plusButtonColumnId;
        button->setButtonText (plus ? "+" : "-");
        button->setClickingTogglesState (false);
        button->setRadioGroupId (0);
        button->setToggleState (false, juce::dontSendNotification);
        button->removeColour (juce::TextButton::buttonColourId);
        button->removeColour (juce::TextButton::buttonOnColourId);
        button->setEnabled (plus ? canAdd : canRemove);
        button->onClick = [this, plus]
        {
            if (plus)
                listener.addColumn();
            else
                listener.removeColumn();
        };
        return button;
    }

    // The hue turns by a fifth of the circle per column, so column 5 is back at the base green,
    // and columns 1 and 6 share a colour.
    const auto colour = juce::Colour (0xff008000).withRotatedHue ((float)columnId / 5.0f);
    button->setButtonText (juce::String (columnId));
    button->setEnabled (true);
    button->setClickingTogglesState (true);
    button->setRadioGroupId (1, juce::dontSendNotification);
    button->setColour (juce::TextButton::buttonColourId, colour);
    // The base green has a brightness of 128/255; doubled, that lands just above 1, hence the cap.
    button->setColour (juce::TextButton::buttonOnColourId,
                       colour.withBrightness (juce::jmin (1.0f, colour.getBrightness() * 2.0f)));
    button->setToggleState (columnId == selected, juce::dontSendNotification);
    button->onClick = [this, button, columnId]
    {
        // Switching one radio button on also sends a click from the one that goes off, so only the
        // button that is now on reports a selection.
        if (button->getToggleState())
            listener.columnSelected (columnId);
    };
    return button;
}

//==============================================================================
InputOutputConfig::InputOutputConfig (IOConfigurationWindow& window, bool input)
    : owner (window), isInput (input), ioTitle ("ioLabel", input ? "Input Configuration" : "Output Configuration"),
      busButtons (*this, processor().canAddBus (input), processor().canRemoveBus (input))
{
    ioTitle.setFont (ioTitle.getFont().withStyle (juce::Font::bold));
    nameLabel.setFont (nameLabel.getFont().withStyle (juce::Font::bold));
    layoutLabel.setFont (layoutLabel.getFont().withStyle (juce::Font::bold));
    enabledToggle.setClickingTogglesState (true);

    layouts.addListener (this);
    enabledToggle.addListener (this);

    for (auto* c : std::initializer_list<juce::Component*>{&ioTitle, &ioBuses, &nameLabel, &layoutLabel, &enabledToggle,
                                                           &layouts, &busButtons})
        addAndMakeVisible (c);

    // The panel fills only itself here, not through refreshBoth: the window is still being
    // constructed and may not have the opposite panel yet.
    updateBusButtons();
    updateBusLayout();
}

juce::AudioProcessor& InputOutputConfig::processor() const
{
    return *owner.getAudioProcessor();
}

// Null when the index has no bus, as in a direction that starts empty but can have buses added.
juce::AudioProcessor::Bus* InputOutputConfig::getBus() const
{
    return processor().getBus (isInput, currentBus);
}

// Null when the window made no panel for the opposite direction.
InputOutputConfig* InputOutputConfig::other() const
{
    return owner.getConfig (!isInput);
}

void InputOutputConfig::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId).brighter (0.05f));
}

void InputOutputConfig::resized()
{
    auto r = getLocalBounds().reduced (10);
    ioTitle.setBounds (r.removeFromTop (14));
    r.reduce (10, 0);
    r.removeFromTop (16);

    busButtons.setBounds (r.removeFromTop (juce::jmin (60, r.getHeight())));
    // The single row takes the table's full height, so it needs no vertical scrolling; the minimum
    // of 1 covers a panel squeezed to no height.
    busButtons.setRowHeight (juce::jmax (1, busButtons.getHeight()));

    auto nameRow = r.removeFromTop (24);
    nameLabel.setBounds (nameRow.removeFromLeft (juce::jmin (100, nameRow.getWidth())));
    enabledToggle.setBounds (nameRow.removeFromRight (80));
    ioBuses.setBounds (nameRow);

    auto layoutRow = r.removeFromTop (24);
    layoutLabel.setBounds (layoutRow.removeFromLeft (juce::jmin (100, layoutRow.getWidth())));
    layouts.setBounds (layoutRow);
}

void InputOutputConfig::updateBusButtons()
{
    auto& p = processor();
    auto& header = busButtons.getHeader();
    // Column IDs are the bus index plus one, since a table header takes no ID of 0: three buses
    // give columns 1, 2 and 3, followed by 128 and 129.
    header.removeAllColumns();

    const auto numBuses = p.getBusCount (isInput);
    for (int i = 1; i <= numBuses; ++i)
        header.addColumn ("", i, 40);
    header.addColumn ("+", NumberedBoxes::plusButtonColumnId, 20);
    header.addColumn ("-", NumberedBoxes::minusButtonColumnId, 20);

    busButtons.setCanAddColumn (p.canAddBus (isInput));
    // The last bus never goes, so "-" is offered only above one.
    busButtons.setCanRemoveColumn (numBuses > 1 && p.canRemoveBus (isInput));
    busButtons.updateContent();
    // This comes after updateContent so that the cells of the new columns can be found; bus 0
    // selects column 1.
    busButtons.setSelected (currentBus + 1);
}

// Copies the chosen bus into the controls. Every setter here is silent, or a refresh would come
// back through comboBoxChanged and buttonClicked as if the user had made an edit.
void InputOutputConfig::updateBusLayout()
{
    auto* bus = getBus();
    if (bus == nullptr)
    {
        ioBuses.setText ({}, juce::dontSendNotification);
        layouts.clear (juce::dontSendNotification);
        enabledToggle.setEnabled (false);
        return;
    }

    ioBuses.setText (bus->getName(), juce::dontSendNotification);

    // Item IDs are channel counts, so the selected ID can be read directly as a count. The first
    // count whose support disagrees with the list causes one full rebuild; if none does, the items
    // stay.
    for (int n = 1; n <= maxChannels; ++n)
    {
        const bool supported = !bus->supportedLayoutWithChannels (n).isDisabled();
        if (supported == (layouts.indexOfItemId (n) >= 0))
            continue;

        layouts.clear (juce::dontSendNotification);
        for (int i = 1; i <= maxChannels; ++i)
        {
            const auto set = bus->supportedLayoutWithChannels (i);
            if (!set.isDisabled() && set.getDescription().isNotEmpty())
                layouts.addItem (set.getDescription(), i);
        }
        break;
    }

    // A disabled bus still shows the layout it had when last enabled, which is the one enabling it
    // brings back.
    layouts.setSelectedId (bus->getLastEnabledLayout().size(), juce::dontSendNotification);

    // A bus that does not support the disabled layout cannot be switched off, so its toggle is
    // greyed out.
    enabledToggle.setEnabled (bus->isLayoutSupported (juce::AudioChannelSet::disabled()));
    enabledToggle.setToggleState (bus->getNumberOfChannels() != 0, juce::dontSendNotification);
}

// Both directions are read again because a processor may adjust one side to suit a change on the
// other.
void InputOutputConfig::refreshBoth (bool busesToo)
{
    for (auto* config : {this, other()})
    {
        if (config == nullptr)
            continue;
        if (busesToo)
            config->updateBusButtons();
        config->updateBusLayout();
    }
}

void InputOutputConfig::comboBoxChanged (juce::ComboBox* combo)
{
    auto* bus = getBus();
    if (combo != &layouts || bus == nullptr)
        return;

    // With nothing selected the ID is 0, which the range test rejects. Choosing the count already
    // shown does nothing, even on a disabled bus: with stereo shown, 2 is ignored and 1 asks for
    // the one-channel layout.
    const auto channels = layouts.getSelectedId();
    if (channels < 1 || channels > maxChannels || channels == bus->getLastEnabledLayout().size())
        return;

    const auto accepted = bus->setCurrentLayout (bus->supportedLayoutWithChannels (channels));
    // Refused: the box goes back to what the bus really has.
    refreshBoth (false);
    if (accepted)
        owner.update();
}

void InputOutputConfig::buttonClicked (juce::Button* button)
{
    auto* bus = getBus();
    if (button != &enabledToggle || bus == nullptr)
        return;

    // The click has already flipped the toggle, so its state is the request; on refusal it is
    // flipped back silently.
    const bool wanted = enabledToggle.getToggleState();
    if (wanted == bus->isEnabled())
        return;

    const bool accepted = wanted ? bus->enable (true) : bus->setCurrentLayout (juce::AudioChannelSet::disabled());
    if (!accepted)
    {
        enabledToggle.setToggleState (!wanted, juce::dontSendNotification);
        return;
    }

    refreshBoth (false);
    owner.update();
}

void InputOutputConfig::addColumn()
{
    auto& p = processor();
    // canAddBus only says that a request may be made; addBus can still refuse, and then nothing is
    // refreshed or disconnected.
    if (!p.canAddBus (isInput) || !p.addBus (isInput))
        return;

    refreshBoth (true);
    owner.update();
}

void InputOutputConfig::removeColumn()
{
    auto& p = processor();
    if (p.getBusCount (isInput) < 2 || !p.canRemoveBus (isInput) || !p.removeBus (isInput))
        return;

    // Removal takes the last bus, so a selection there moves down: with three buses and index 2
    // chosen, two remain and the index becomes 1. The count test above keeps the result from
    // falling below 0.
    currentBus = juce::jmin (currentBus, p.getBusCount (isInput) - 1);
    refreshBoth (true);
    owner.update();
}

// Only changes which bus is shown; the processor is untouched, so the connections stay and update
// is not called.
void InputOutputConfig::columnSelected (int columnId)
{
    const auto bus = columnId - 1;
    if (bus == currentBus || !juce::isPositiveAndBelow (bus, processor().getBusCount (isInput)))
        return;

    currentBus = bus;
    updateBusLayout();
}

//==============================================================================
IOConfigurationWindow::IOConfigurationWindow (juce::AudioProcessor& p, PluginGraph& owner,
                                              juce::AudioProcessorGraph::NodeID node)
    : juce::AudioProcessorEditor (p), graph (owner), nodeID (node), title ("title", p.getName())
{
    {
        // Holding the callback lock keeps the audio callback out while the resources go.
        // suspendProcessing takes the same lock again, which works because it is recursive. The
        // block ends before the panels are built, so the lock is held only briefly.
        const juce::ScopedLock sl (p.getCallbackLock());
        p.suspendProcessing (true);
        p.releaseResources();
    }

    title.setFont (title.getFont().withStyle (juce::Font::bold));
    addAndMakeVisible (title);

    // A direction with no buses still gets a panel if one can be added.
    if (p.getBusCount (true) > 0 || p.canAddBus (true))
    {
        inConfig = std::make_unique<InputOutputConfig> (*this, true);
        addAndMakeVisible (*inConfig);
    }

    if (p.getBusCount (false) > 0 || p.canAddBus (false))
    {
        outConfig = std::make_unique<InputOutputConfig> (*this, false);
        addAndMakeVisible (*outConfig);
    }

    currentLayout = p.getBusesLayout();
    // Setting the size calls resized, so the panels must exist by now. At 360 high, the margins
    // and title leave 326 pixels for two panels of 160; at 200 they leave 166 for one.
    setSize (400, inConfig != nullptr && outConfig != nullptr ? 360 : 200);
}

IOConfigurationWindow::~IOConfigurationWindow()
{
    auto& p = *getAudioProcessor();
    auto& g = graph.graph();
    // The ID alone is not enough: a newly loaded graph may use it for another processor, so the
    // processor's address is compared too.
    auto* node = g.getNodeForId (nodeID);

    // A node that left the graph (a new graph was loaded while this was open) goes with its
    // window: nothing needs preparing.
    if (node == nullptr || node->getProcessor() != &p)
        return;

    // The node plays silence until then: a graph built anew with its new layout replaces this
    // one, prepared beside it, so that the audio thread never waits on a preparation.
    graph.rebuild();
}

void IOConfigurationWindow::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void IOConfigurationWindow::resized()
{
    auto r = getLocalBounds().reduced (10);
    title.setBounds (r.removeFromTop (14));
    r.reduce (10, 0);

    if (inConfig != nullptr)
        inConfig->setBounds (r.removeFromTop (juce::jmin (160, r.getHeight())));
    if (outConfig != nullptr)
        outConfig->setBounds (r.removeFromTop (juce::jmin (160, r.getHeight())));
}

void IOConfigurationWindow::update()
{
    // Its channel counts may have changed: the connections go, and the editor panel, told by
    // the graph, rebuilds the node's pins.
    graph.graph().disconnectNode (nodeID);
    // Sent even if the node had no connections to remove, since its pins may have changed all the
    // same. Listeners are called later, from the message loop.
    graph.graph().sendChangeMessage();
}

} // namespace zel
