// The equaliser page's picture buttons (presets, reset, save).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** Draws "imgs/eq/eq-btn-on.png" when on, "eq-btn-off.png" when off, scaled into (0, 0, 76, 36),
    with its text in white centred over it. Without the pictures only the text is drawn. */
class EQToggle : public juce::ToggleButton
{
public:
    explicit EQToggle (const juce::String& text = {});

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

    static constexpr int pictureWidth = 76;
    static constexpr int pictureHeight = 36;

private:
    juce::Image onImage, offImage;
};

} // namespace zel
