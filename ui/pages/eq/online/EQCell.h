// One entry of the online equaliser catalogue: its picture, its name and its switch.
#pragma once

#include "CellToggle.h"

namespace zel
{
/** A 390 x 100 card. Turning its switch on posts code 73 (the cell's index in the first
    argument) to the cell panel, which turns every other switch off, and code 74 to the page,
    which applies the entry's gains. Turning it off does nothing else. */
class EQCell : public juce::Component, private juce::Button::Listener
{
public:
    static constexpr int width = 390, height = 100;

    EQCell (int index, juce::String name, juce::Image background, juce::Image picture, juce::MessageListener& cellPanel,
            juce::MessageListener& page);
    ~EQCell() override;

    int getIndex() const noexcept { return index; }
    const juce::String& getName() const noexcept { return name; }
    CellToggle& getToggle() noexcept { return toggle; }
    bool hasPicture() const noexcept { return picture.isValid(); }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void buttonClicked (juce::Button*) override;

    const int index;
    const juce::String name;
    const juce::Image background, picture;
    juce::MessageListener& cellPanel;
    juce::MessageListener& page;
    CellToggle toggle;
};
} // namespace zel
