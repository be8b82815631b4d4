/*
 * Puts the options of a dialog together, starts it and returns, leaving the caller's callback
 * inside a lambda that the framework runs on the message thread once the user has answered. The
 * callback thus outlives the call, and whatever it captures by reference or pointer must still
 * exist at that later time.
 */
#include "base/AsyncDialogs.h"

namespace zel
{
void showMessageAsync (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                       const juce::String& buttonText, juce::Component* associatedComponent,
                       std::function<void()> onClosed)
{
    // An empty button text turns into the translated "OK", so the box cannot end up with a blank
    // button.
    const auto options = juce::MessageBoxOptions()
                             .withIconType (icon)
                             .withTitle (title)
                             .withMessage (message)
                             .withButton (buttonText.isEmpty() ? TRANS ("OK") : buttonText)
                             .withAssociatedComponent (associatedComponent);

    juce::AlertWindow::showAsync (options,
                                  [onClosed = std::move (onClosed)] (int)
                                  {
                                      // Calling an empty std::function would throw, hence the
                                      // test.
                                      if (onClosed)
                                          onClosed();
                                  });
}

void showOkCancelAsync (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                        const juce::String& okText, const juce::String& cancelText,
                        juce::Component* associatedComponent, std::function<void (bool ok)> onAnswer)
{
    // The order of the two buttons carries the meaning of the answer: OK must be added first,
    // because the lambda below takes only result 1 as a yes.
    const auto options = juce::MessageBoxOptions()
                             .withIconType (icon)
                             .withTitle (title)
                             .withMessage (message)
                             .withButton (okText.isEmpty() ? TRANS ("OK") : okText)
                             .withButton (cancelText.isEmpty() ? TRANS ("Cancel") : cancelText)
                             .withAssociatedComponent (associatedComponent);

    // The first button returns 1, the second and Escape 0.
    juce::AlertWindow::showAsync (options,
                                  [onAnswer = std::move (onAnswer)] (int result)
                                  {
                                      if (onAnswer)
                                          onAnswer (result == 1);
                                  });
}

void chooseFilesAsync (const juce::String& title, const juce::File& initialLocation, const juce::String& patterns,
                       int flags, std::function<void (const juce::Array<juce::File>&)> onChosen, bool useNativeDialog)
{
    // The chooser has to live until the user answers, long after this function has returned, so
    // the lambda holds a share of it.
    auto chooser = std::make_shared<juce::FileChooser> (title, initialLocation, patterns, useNativeDialog);

    chooser->launchAsync (flags,
                          [chooser, onChosen = std::move (onChosen)] (const juce::FileChooser& answered)
                          {
                              // The files are copied out first, so onChosen works on a list of its
                              // own. After a cancel the list is empty and onChosen still runs.
                              const auto files = answered.getResults();
                              // The chooser is still inside its own callback: let it go later.
                              juce::MessageManager::callAsync ([chooser] {});
                              if (onChosen)
                                  onChosen (files);
                          });
}
} // namespace zel
