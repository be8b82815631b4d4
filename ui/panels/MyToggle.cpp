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

    if (image.isValid())
        g.drawImage (image, juce::Rectangle<float> (0.0f, 0.0f, 60.0f, 26.0f));

    g.setColour (juce::Colour (0xffffffff));
    g.drawText (getButtonText(), 65, 0, 95, 26, juce::Justification::centredLeft, true);
}

} // namespace zel
