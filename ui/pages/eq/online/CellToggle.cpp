/*
 * Draws a catalogue cell's switch by hand from its toggle state, ignoring hover and press.
 */
#include "CellToggle.h"

namespace zel
{
CellToggle::CellToggle()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void CellToggle::paintButton (juce::Graphics& g, bool, bool)
{
    const bool on = getToggleState();
    const juce::Colour trackOn (0xff555555), trackOff (0xff808080);
    const juce::Rectangle<float> track (1.0f, 0.0f, 48.0f, 20.0f);

    g.setColour (on ? trackOn : trackOff);
    g.fillRoundedRectangle (track, 10.0f);
    g.setColour (juce::Colour (0xff3c3c3c)); // the on track with each channel scaled by 0.714
    g.drawRoundedRectangle (track, 10.0f, 1.0f);

    g.setColour (on ? juce::Colour (0xffcbfa03) : trackOn);
    // The radius is half of the 20 px side, which makes a circle: x 30 to 50 when on, 0 to 20 when
    // off.
    g.fillRoundedRectangle (on ? 30.0f : 0.0f, 0.0f, 20.0f, 20.0f, 10.0f);
}
} // namespace zel
