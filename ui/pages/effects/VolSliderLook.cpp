/*
 * Layers two drawings for each knob: a picture held from construction on, then the stock rotary
 * slider.
 */
#include "VolSliderLook.h"

#include <ZelSkin.h>

namespace zel
{

VolSliderLook::VolSliderLook() : knob (juce::ImageCache::getFromMemory (ZelSkin::knob_png, ZelSkin::knob_pngSize)) {}

void VolSliderLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                      float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                      juce::Slider& slider)
{
    // Drawn first, or it would hide the value arc; its size ignores width and height.
    g.drawImage (knob, juce::Rectangle<float> ((float)x, (float)y, 50.0f, 50.0f));
    juce::LookAndFeel_V2::drawRotarySlider (g, x, y, width, height, sliderPosProportional, rotaryStartAngle,
                                            rotaryEndAngle, slider);
}

} // namespace zel
