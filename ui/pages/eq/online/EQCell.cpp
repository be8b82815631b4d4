/*
 * Draws one catalogue entry as a card with a picture, a name and a switch. Switching it on posts
 * two messages carrying the cell's index, one to the cell panel and one to the page; the cell
 * itself applies no gains.
 */
#include "EQCell.h"

#include "OnlineEQ.h"
#include "base/MyMessage.h"

namespace zel
{
EQCell::EQCell (int indexGiven, juce::String nameGiven, juce::Image backgroundGiven, juce::Image pictureGiven,
                juce::MessageListener& cellPanelGiven, juce::MessageListener& pageGiven)
    : index (indexGiven), name (std::move (nameGiven)), background (std::move (backgroundGiven)),
      picture (std::move (pictureGiven)), cellPanel (cellPanelGiven), page (pageGiven)
{
    toggle.addListener (this);
    addAndMakeVisible (toggle);
    setSize (width, height);
}

EQCell::~EQCell()
{
    toggle.removeListener (this);
}

void EQCell::resized()
{
    toggle.setBounds (getWidth() - 70, 40, 50, 20);
}

void EQCell::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    {
        // Restores the clip after the background, so that the border below is not cut to the
        // card's shape.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path card;
        card.addRoundedRectangle (bounds, 8.0f);
        g.reduceClipRegion (card);
        g.drawImageAt (background, 0, 0);
    }

    g.setColour (juce::Colour (0xff808080));
    g.drawRoundedRectangle (bounds.reduced (1.0f), 8.0f, 2.0f);

    g.setColour (juce::Colours::white);
    g.setFont (24.0f);
    g.drawText (name, 80, 25, 240, 50, juce::Justification::centredLeft, true);

    juce::Path well;
    well.addRoundedRectangle (20.0f, 25.0f, 50.0f, 50.0f, 8.0f);
    // This clip is not undone, so anything drawn after the picture would be cut to the well.
    g.reduceClipRegion (well);
    g.drawImageAt (picture, 20, 25);
}

void EQCell::buttonClicked (juce::Button*)
{
    // Switching a cell off posts nothing.
    if (!toggle.getToggleState())
        return;

    // postMessage() takes ownership of the message, so it is not deleted here.
    auto* others = new MyMessage (OnlineEQ::otherCellsOff);
    others->args[0] = index;
    cellPanel.postMessage (others);

    auto* apply = new MyMessage (OnlineEQ::applyEntry);
    apply->args[0] = index;
    page.postMessage (apply);
}
} // namespace zel
