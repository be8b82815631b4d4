/*
 * Makes a window without border or title bar around a MainComponent and carries out the window
 * commands. The close button and the hide command share closeButtonPressed(), and a language
 * switch goes both to the content and to the owner's callback.
 */
#include "MainWindow.h"
#include "MainComponent.h"
#include "base/LanguageTables.h"
#include "base/MessageRoutes.h"

namespace zel
{

MainWindow::MainWindow (std::unique_ptr<MyDevice> device)
    : juce::DocumentWindow (
          langText (52),
          juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
{
    setTitleBarHeight (0);
    setUsingNativeTitleBar (false);
    // The window owns the content from here on and, with true, takes its size from it; getWidth()
    // and getHeight() below rely on that.
    setContentOwned (new MainComponent (std::move (device)), true);

    if (getName() != langText (52))
        setName (langText (52));

    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

juce::BorderSize<int> MainWindow::getBorderThickness()
{
    return {};
}

void MainWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
    else
        setVisible (false);
}

void MainWindow::handleCommandMessage (int commandId)
{
    switch (commandId)
    {
    case CommandIds::minimiseWindow:
        setMinimised (true);
        break;
    case CommandIds::hideWindow:
        closeButtonPressed();
        break;
    case CommandIds::reloadTexts:
        // Posting only queues the command, so onTextsChanged below is called before the content
        // reloads its texts.
        if (auto* content = getContentComponent())
            content->postCommandMessage (CommandIds::reloadTexts);
        if (onTextsChanged)
            onTextsChanged();
        break;
    default:
        break;
    }
}

} // namespace zel
