#include "SetDlg.h"
#include "SetWin.h"
#include "base/LanguageTables.h"
#include "base/ProgramFolder.h"

namespace zel
{

SetDlg::SetDlg (juce::Component* mainWindow)
    : juce::DocumentWindow (
          langText (44),
          juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::closeButton, true)
{
    setTitleBarHeight (0);
    // The autostart entry runs the executable's own file: the name the program was started by
    // means nothing once the session starts it from elsewhere.
    auto content = std::make_unique<SetWin> (mainWindow, ProgramFolder::executable().getFullPathName());
    content->onClose = [this] { closeButtonPressed(); };
    setContentOwned (content.release(), true);
}

void SetDlg::closeButtonPressed()
{
    exitModalState (1);
}

juce::Component::SafePointer<SetDlg> SetDlg::openModal (juce::Component* mainWindow)
{
    // The modal manager owns the window from here and deletes it when its modal state ends.
    auto window = std::make_unique<SetDlg> (mainWindow);
    window->centreWithSize (240, 120);
    window->setVisible (true);
    window->enterModalState (true, nullptr, true);
    return window.release();
}

} // namespace zel
