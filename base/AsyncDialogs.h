// Message boxes, questions and file choosers that never block the message thread: each returns
// at once and calls back when the user has answered.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zel
{
/** A box with one button; onClosed (may be empty) runs when it is dismissed. */
void showMessageAsync (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                       const juce::String& buttonText, juce::Component* associatedComponent,
                       std::function<void()> onClosed);

/** A box with an OK and a Cancel button; onAnswer gets true for OK, false for Cancel or Escape. */
void showOkCancelAsync (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                        const juce::String& okText, const juce::String& cancelText,
                        juce::Component* associatedComponent, std::function<void (bool ok)> onAnswer);

/** A file chooser (juce::FileBrowserComponent flags), kept alive here until it has answered;
    onChosen gets the chosen files, none when cancelled. The framework's own dialog is used by
    default, so it looks the same everywhere and needs no helper program. */
void chooseFilesAsync (const juce::String& title, const juce::File& initialLocation, const juce::String& patterns,
                       int flags, std::function<void (const juce::Array<juce::File>&)> onChosen,
                       bool useNativeDialog = false);
} // namespace zel
