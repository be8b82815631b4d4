// The main window's own title bar: logo, connection mask, settings and help buttons, minimise and
// close, and window dragging.
#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

class TopPanel : public juce::Component, private juce::Button::Listener
{
public:
    TopPanel();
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

    /** What the settings and help buttons open (the settings and about windows). */
    std::function<void()> onSettings, onHelp;

private:
    juce::Image logo, logoDisabled, maskEnabled, maskDisabled;
    int connected = 0;
    juce::String audioProblem;
    juce::ComponentDragger dragger;
    juce::ShapeButton closeButton, minimiseButton;
    juce::ImageComponent maskView;
    juce::ImageButton settingsButton, helpButton;

    void buttonClicked (juce::Button* button) override;
};

} // namespace zel
