// The main window's own title bar: logo, connection mask, settings and help buttons, minimise and
// close, and window dragging.
#pragma once

#include "base/ProgramFolder.h"
#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

class TopPanel : public juce::Component, private juce::Button::Listener
{
public:
    /** Pictures come from "imgs/top" below `programFolder`. */
    explicit TopPanel (const juce::File& programFolder = ProgramFolder::get());
    ~TopPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    /** The device is connected: coloured logo and the enabled mask. */
    void setConnected (bool isConnected);
    bool isConnected() const noexcept { return connected != 0; }

    /** Why the audio engine does not run although the device is connected, shown beside the
        buttons; empty: nothing is shown. */
    void setAudioProblem (const juce::String& problem);
    const juce::String& getAudioProblem() const noexcept { return audioProblem; }

    /** What the settings and help buttons do; by default they open the settings and the about
        window, modal without blocking the message thread. */
    std::function<void()> onSettings, onHelp;

    /** Where a drag may put the window: its whole top strip (80 pixels high) stays on the screen
        area `limits`, and at least 100 pixels of its width, so it can always be dragged back. */
    static juce::Rectangle<int> constrainWindowDrag (juce::Rectangle<int> proposed, juce::Rectangle<int> limits);

    juce::ImageComponent& getMaskView() noexcept { return maskView; }
    juce::ShapeButton& getCloseButton() noexcept { return closeButton; }
    juce::ShapeButton& getMinimiseButton() noexcept { return minimiseButton; }
    juce::ImageButton& getSettingsButton() noexcept { return settingsButton; }
    juce::ImageButton& getHelpButton() noexcept { return helpButton; }
    const juce::Image& getMaskImage (bool forConnected) const noexcept
    {
        return forConnected ? maskEnabled : maskDisabled;
    }

private:
    juce::Image logo, logoDisabled, maskEnabled, maskDisabled;
    int connected = 0;
    juce::String audioProblem;
    juce::ComponentDragger dragger;
    juce::ComponentBoundsConstrainer dragLimits;
    juce::ShapeButton closeButton, minimiseButton;
    juce::ImageComponent maskView;
    juce::ImageButton settingsButton, helpButton;

    void buttonClicked (juce::Button* button) override;
};

} // namespace zel
