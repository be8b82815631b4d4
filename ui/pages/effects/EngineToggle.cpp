/*
 * Paints a toggle button as one of two cached pictures, chosen by the toggle state, with its
 * caption alongside.
 */
#include "EngineToggle.h"

#include <ZelSkin.h>

namespace zel
{

EngineToggle::EngineToggle (const juce::String& text)
    : juce::ToggleButton (text),
      onImage (juce::ImageCache::getFromMemory (ZelSkin::engine_on_png, ZelSkin::engine_on_pngSize)),
      offImage (juce::ImageCache::getFromMemory (ZelSkin::engine_off_png, ZelSkin::engine_off_pngSize))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// Hover and press flags are ignored. The caption spans x 100 to 193, so a narrower button cuts it
// off.
void EngineToggle::paintButton (juce::Graphics& g, bool, bool)
{
    g.drawImage (getToggleState() ? onImage : offImage, juce::Rectangle<float> (0.0f, 0.0f, 100.0f, 40.0f));

    g.setColour (juce::Colours::white);
    g.setFont (18.0f);
    g.drawText (getButtonText(), 100, 0, 93, 40, juce::Justification::centredLeft, true);
}

} // namespace zel
