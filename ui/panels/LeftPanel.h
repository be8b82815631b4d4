// The navigation column on the left of the main window: four page buttons with their labels.
#pragma once

#include "base/ProgramFolder.h"
#include <array>
#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** The selected button shows its "down" picture in every state; clicking a button selects it and
    posts its page code (volume 68, equaliser 69, virtual 7.1 70, microphone 71) to the hub, even
    when it was selected already. */
class LeftPanel : public juce::Component, private juce::Button::Listener
{
public:
    enum Page
    {
        volume,
        equaliser,
        surround,
        microphone,
        numPages
    };

    /** Posts to `hub`; pictures come from "imgs/left" below `programFolder`. */
    explicit LeftPanel (juce::MessageListener* hub, const juce::File& programFolder = ProgramFolder::get());
    ~LeftPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    Page getSelectedPage() const noexcept { return selected; }
    juce::ImageButton& getButton (Page page) { return buttons[(size_t)page].button; }

    /** The button's own "down" picture (shown in every state while it is selected). */
    const juce::Image& getDownImage (Page page) const { return buttons[(size_t)page].down; }

private:
    struct PageButton
    {
        juce::ImageButton button;
        juce::Image normal, over, down;
        int code = 0;
        int labelText = 0;
    };

    juce::MessageListener* hub;
    std::array<PageButton, numPages> buttons;
    Page selected = volume;

    void buttonClicked (juce::Button* button) override;
    void showSelection();
};

} // namespace zel
