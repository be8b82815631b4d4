// The settings window, opened from the top panel's settings button.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** Titled with text 44, no visible title bar: its content, a SetWin, carries its own close
    button. Closing ends its modal state with result 1. */
class SetDlg : public juce::DocumentWindow
{
public:
    /** mainWindow (may be null) hears of a language change (command 8001). */
    explicit SetDlg (juce::Component* mainWindow);

    void closeButtonPressed() override;

    /** None: the window is exactly its content. */
    juce::BorderSize<int> getBorderThickness() override { return {}; }

    /** Shows a new window centred on the screen at 240 x 120, modal without blocking the caller;
        it deletes itself when closed. */
    static juce::Component::SafePointer<SetDlg> openModal (juce::Component* mainWindow);
};

} // namespace zel
