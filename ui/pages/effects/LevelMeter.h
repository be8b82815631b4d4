// The effects page's input level meter: two bars, the microphone above and what goes to the
// recording side below.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** One bar. The shown level follows a rise at once and falls by at most `levelFall` per update;
    the peak marker sits at 1.5 times the level (at most 1) and falls by `peakFall` per update.
    Levels are linear peaks (1 = full scale); the bar is full at two thirds of full scale. */
class VolColorBar : public juce::Component
{
public:
    static constexpr double levelFall = 0.02;
    static constexpr double peakFall = 0.01;
    static constexpr double fillScale = 1.5;

    /** Takes the level measured since the previous update and repaints. */
    void update (double newLevel);

    double getShownLevel() const noexcept { return shown; }
    double getPeak() const noexcept { return peak; }

    void paint (juce::Graphics& g) override;

private:
    double shown = 0.0, peak = 0.0;
};

/** Two grey rounded outlines, one per half, with a bar in each. */
class LevelMeter : public juce::Component
{
public:
    LevelMeter();

    void update (double upperLevel, double lowerLevel);

    const VolColorBar& getUpperBar() const noexcept { return upper; }
    const VolColorBar& getLowerBar() const noexcept { return lower; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    VolColorBar upper, lower;
};

} // namespace zel
