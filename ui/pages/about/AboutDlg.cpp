#include "AboutDlg.h"
#include "AboutContent.h"
#include "base/LanguageTables.h"

namespace zel
{

AboutDlg::AboutDlg()
    : juce::DocumentWindow (
          langText (46),
          juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new AboutContent(), true);
}

void AboutDlg::closeButtonPressed()
{
    exitModalState (1);
}

juce::Component::SafePointer<AboutDlg> AboutDlg::openModal()
{
    // The modal manager owns the window from here and deletes it when its modal state ends.
    auto window = std::make_unique<AboutDlg>();
    window->centreWithSize (300, 200);
    window->setVisible (true);
    window->enterModalState (true, nullptr, true);
    return window.release();
}

} // namespace zel
