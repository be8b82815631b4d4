/*
 * Turns level readings into two horizontal bars, each with a falling peak mark. LevelMeter passes
 * one reading to each bar and draws the outlines; the bars keep their own state, which moves only
 * when update() is called.
 */
#include "LevelMeter.h"

#include <algorithm>

namespace zel
{

void VolColorBar::update (double newLevel)
{
    // NaN or a negative reading counts as silence.
    const auto level = newLevel > 0.0 ? newLevel : 0.0;
    // Rises at once but drops by at most levelFall per call, so the speed of the fall depends on
    // the call rate.
    shown = std::max (level, shown - levelFall);
    // The peak is a fraction of the width, at most 1, whereas shown is still unscaled.
    peak = std::min (1.0, std::max (fillScale * level, peak - peakFall));
    if (shown < 0.0)
        shown = 0.0;
    if (peak < 0.0)
        peak = 0.0;
    repaint();
}

void VolColorBar::paint (juce::Graphics& g)
{
    const auto w = (float)getWidth(), h = (float)getHeight();
    const auto filled = std::min (w, w * (float)(shown * fillScale));

    if (filled > 0.0f)
    {
        // Green through the accent yellow to red at full width.
        juce::ColourGradient gradient (juce::Colour (0xff2f9e44), 0.0f, 0.0f, juce::Colour (0xffe03131), w, 0.0f,
                                       false);
        // The gradient spans the full width, not the filled part: at width 200 yellow sits at x
        // 120 for any level.
        gradient.addColour (0.6, juce::Colour (0xffcbfa03));
        g.setGradientFill (gradient);
        g.fillRect (juce::Rectangle<float> (0.0f, 1.0f, filled, h - 2.0f));
    }

    if (peak > 0.0)
    {
        g.setColour (juce::Colours::white.withAlpha (0.85f));
        // Keeps the 5-pixel mark inside: at width 200 a peak of 1 draws at x 195.
        g.fillRect (juce::Rectangle<float> (std::min (w - 5.0f, w * (float)peak), 1.0f, 5.0f, h - 2.0f));
    }
}

LevelMeter::LevelMeter()
{
    addAndMakeVisible (upper);
    addAndMakeVisible (lower);
    setInterceptsMouseClicks (false, false);
}

void LevelMeter::update (double upperLevel, double lowerLevel)
{
    upper.update (upperLevel);
    lower.update (lowerLevel);
    repaint();
}

void LevelMeter::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff808080));
    const auto half = getLocalBounds().toFloat().withHeight ((float)getHeight() / 2.0f);
    g.drawRoundedRectangle (half.reduced (0.5f), 6.0f, 1.0f);
    g.drawRoundedRectangle (half.translated (0.0f, half.getHeight()).reduced (0.5f), 6.0f, 1.0f);
}

void LevelMeter::resized()
{
    // Two 9-pixel bars with a 2-pixel gap need a height of 20.
    upper.setBounds (0, 0, getWidth(), 9);
    lower.setBounds (0, 11, getWidth(), 9);
}

} // namespace zel
