/*
 * Loads both state pictures once, at construction, and picks one by the toggle state at each
 * paint.
 */
#include "EQToggle.h"
#include "base/ProgramFolder.h"

namespace zel
{

EQToggle::EQToggle (const juce::String& text)
    : juce::ToggleButton (text), onImage (ProgramFolder::loadImage ("imgs/eq/eq-btn-on.png")),
      offImage (ProgramFolder::loadImage ("imgs/eq/eq-btn-off.png"))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void EQToggle::paintButton (juce::Graphics& g, bool, bool)
{
    // Fixed, not taken from the component's bounds: a smaller button crops the picture, a larger
    // one leaves the rest unpainted.
    const juce::Rectangle<int> area (0, 0, pictureWidth, pictureHeight);
    const auto& image = getToggleState() ? onImage : offImage;

    if (image.isValid())
        g.drawImage (image, area.toFloat());

    g.setColour (juce::Colour (0xffffffff));
    g.drawText (getButtonText(), area, juce::Justification::centred, true);
}

} // namespace zel
