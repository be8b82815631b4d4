// The effects page's engine switch: a compiled-in picture per state with the caption beside it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** Draws the on or off picture in (0, 0, 100, 40) and the caption in white to its right. */
class EngineToggle : public juce::ToggleButton
{
public:
    explicit EngineToggle (const juce::String& text);

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }

private:
    juce::Image onImage, offImage;
};

} // namespace zel
