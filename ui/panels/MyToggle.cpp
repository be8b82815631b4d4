/*
 * Paints a toggle as one of two pictures, loaded once in the constructor and chosen by the toggle
 * state, with white text beside it.
 */
#include "MyToggle.h"
#include "base/ProgramFolder.h"

namespace zel
{

MyToggle::MyToggle (const juce::String& text)
    : juce::ToggleButton (text), onImage (ProgramFolder::loadImage ("imgs/btns/btn-on.png")),
      offImage (ProgramFolder::loadImage ("imgs/btns/btn-off.png"))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void MyToggle::paintButton (juce::Graphics& g, bool, bool)
{
    const auto& image = getToggleState() ? onImage : offImage;

    // A toggle lower than the pictures' 26 pixels shrinks them rather than cutting them off.
    const auto scale = juce::jmin (1.0f, (float)getHeight() / 26.0f);
    // At a height of 13 the scale is 0.5: the picture becomes 30 by 13 and the text starts at 35.
    // From 26 upwards it stays 60 by 26.
    const auto imageWidth = 60.0f * scale;
    const auto textHeight = juce::jmin (26, getHeight());

    if (image.isValid())
        g.drawImage (image, juce::Rectangle<float> (0.0f, 0.0f, imageWidth, 26.0f * scale));

    g.setColour (juce::Colour (0xffffffff));
    g.drawText (getButtonText(), juce::roundToInt (imageWidth) + 5, 0, 95, textHeight, juce::Justification::centredLeft,
                true);
}

} // namespace zel
