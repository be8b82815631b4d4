#include "SetDlg.h"
#include "base/LanguageTables.h"

namespace zel
{

namespace
{
/** The window's labels and its close cross; the switches come with the settings themselves. */
class SetContent : public juce::Component
{
public:
    explicit SetContent (SetDlg& owner)
        : closeButton ({}, juce::Colours::white, juce::Colours::white, juce::Colours::white)
    {
        const struct
        {
            juce::Label& label;
            int text, y;
        } labels[]{{autostartLabel, 40, 40}, {languageLabel, 41, 70}};

        for (const auto& l : labels)
        {
            l.label.setText (langText (l.text), juce::dontSendNotification);
            l.label.setBounds (20, l.y, 100, 20);
            addAndMakeVisible (l.label);
        }

        juce::Path cross;
        cross.addLineSegment ({0.0f, 0.0f, 1.0f, 1.0f}, 0.15f);
        cross.addLineSegment ({1.0f, 0.0f, 0.0f, 1.0f}, 0.15f);
        closeButton.setShape (cross, false, false, true);
        closeButton.setBounds (215, 5, 20, 20);
        closeButton.onClick = [&owner] { owner.closeButtonPressed(); };
        addAndMakeVisible (closeButton);

        setSize (240, 120);
    }

private:
    juce::Label autostartLabel, languageLabel;
    juce::ShapeButton closeButton;
};
} // namespace

SetDlg::SetDlg()
    : juce::DocumentWindow (
          langText (44),
          juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::closeButton, true)
{
    setTitleBarHeight (0);
    setContentOwned (new SetContent (*this), true);
}

void SetDlg::closeButtonPressed()
{
    exitModalState (1);
}

juce::Component::SafePointer<SetDlg> SetDlg::openModal()
{
    // The modal manager owns the window from here and deletes it when its modal state ends.
    auto window = std::make_unique<SetDlg>();
    window->centreWithSize (240, 120);
    window->setVisible (true);
    window->enterModalState (true, nullptr, true);
    return window.release();
}

} // namespace zel
