// The equaliser page's two tabs (local and online).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** A tab drawn as text only: 28 px in the accent colour when selected, 24 px grey otherwise,
    bottom-left. The page sets the selection; a click only reports itself. */
class EQPageBtn : public juce::ToggleButton
{
public:
    explicit EQPageBtn (const juce::String& text = {});

    void setSelected (bool shouldBeSelected);
    bool isSelected() const noexcept { return selected; }

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    bool selected = false;
};

} // namespace zel
