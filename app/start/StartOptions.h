// What the command line asks of the start-up.
#pragma once

#include <juce_core/juce_core.h>

namespace zel
{

/** True when the program should start in the notification area only (when no icon shows there,
    the window is shown all the same: see MyTray::startHidden). The autostart entry passes
    exactly "hide"; any occurrence counts (plain, case-sensitive substring). */
bool startsHidden (const juce::String& commandLine);

} // namespace zel
