// The about window, opened from the top panel's help button.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** Titled with text 46, native title bar with a close button only; its content is an
    AboutContent. Closing ends its modal state with result 1. */
class AboutDlg : public juce::DocumentWindow
{
public:
    AboutDlg();

    void closeButtonPressed() override;

    /** Shows a new window centred on the screen at 300 x 200, modal without blocking the caller;
        it deletes itself when closed. */
    static juce::Component::SafePointer<AboutDlg> openModal();
};

} // namespace zel
