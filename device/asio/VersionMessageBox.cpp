/*
 * Posts a version notice to JUCE's message thread, so the caller neither builds the window nor
 * waits for it to close.
 */
#include "ControlPanelNotice.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

void showAsioVersionMessageBox()
{
    // Without a message manager nothing would run the posted call.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    juce::MessageManager::callAsync (
        []
        {
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon,
                                                    juce::String (juce::CharPointer_UTF8 ("\xe6\x8f\x90\xe7\xa4\xba")),
                                                    "Version v1.1", "OK");
        });
}

} // namespace zel
