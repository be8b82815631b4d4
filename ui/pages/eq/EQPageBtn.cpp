/*
 * Paints a text-only tab from its own selected flag, independent of the button's toggle state.
 */
#include "EQPageBtn.h"

namespace zel
{

EQPageBtn::EQPageBtn (const juce::String& text) : juce::ToggleButton (text)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The page decides through setSelected(), so a click must not switch anything itself.
    setClickingTogglesState (false);
}

void EQPageBtn::setSelected (bool shouldBeSelected)
{
    selected = shouldBeSelected;
    repaint();
}

void EQPageBtn::paintButton (juce::Graphics& g, bool, bool)
{
    g.setColour (juce::Colour (selected ? 0xffcbfa03 : 0xff808080));
    g.setFont (selected ? 28.0f : 24.0f);
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::bottomLeft, true);
}

} // namespace zel
