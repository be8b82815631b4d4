// The on/off switch of a catalogue cell.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{
/** A 50 x 20 switch: a rounded track (lighter when off) and a round accent knob on the right
    when on, a grey one on the left when off. */
class CellToggle : public juce::ToggleButton
{
public:
    CellToggle();

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};
} // namespace zel
