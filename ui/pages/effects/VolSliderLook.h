// The look of the effects page's volume knobs.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** Draws the compiled-in knob face stretched to 50 x 50 at the knob's corner, then the
    framework's plain rotary drawing (value arc and pointer) over it. */
class VolSliderLook : public juce::LookAndFeel_V3
{
public:
    VolSliderLook();

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

private:
    juce::Image knob;
};

} // namespace zel
