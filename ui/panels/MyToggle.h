// The switch-style toggle shared by several pages.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** Draws "imgs/btns/btn-on.png" or "btn-off.png" in (0, 0, 60, 26) and its text to the right. */
class MyToggle : public juce::ToggleButton
{
public:
    explicit MyToggle (const juce::String& text = {});

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    juce::Image onImage, offImage;
};

} // namespace zel
