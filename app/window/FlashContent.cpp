/*
 * Shows the start-up picture centred in a 300 x 100 component.
 */
#include "FlashContent.h"
#include "base/ProgramFolder.h"

namespace zel
{

FlashContent::FlashContent()
{
    picture.setImage (ProgramFolder::loadImage ("imgs/icon/init-dlg.jpg"), juce::RectanglePlacement::centred);
    addAndMakeVisible (picture);
    // Triggers resized(), which gives the picture its bounds.
    setSize (300, 100);
}

void FlashContent::resized()
{
    picture.setBounds (getLocalBounds());
}

} // namespace zel
