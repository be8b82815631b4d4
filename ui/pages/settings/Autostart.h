// Starting the program with the desktop session: an XDG autostart entry,
// "$XDG_CONFIG_HOME/autostart/ORVELTANE.desktop", that runs the program hidden.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace zel
{

namespace Autostart
{
/** The entry's file: below $XDG_CONFIG_HOME when that is an absolute path, else below
    ~/.config (the XDG base-directory rule). */
juce::File entryFile();

/** The executable as one quoted argument of an Exec line, already escaped for the key's string
    value: inside the quotes '"', '`', '$' and '\' get a backslash, every '\' is then doubled
    for the string value, and '%' becomes "%%". Nothing for a path holding a newline or another
    control character, which no quoting can carry through a desktop entry. */
std::optional<juce::String> quotedExecArgument (const juce::String& executablePath);

/** The whole entry: Exec runs the executable with "hide" so that the program starts hidden.
    Nothing when the path cannot be quoted. */
std::optional<juce::String> entryText (const juce::String& executablePath, const juce::String& name);

/** Whether the entry's file exists. */
bool isOn();

/** On writes the entry (atomically, mode 0644, creating the autostart folder); off deletes it,
    and a missing file is not an error. The reason when it failed; the old file is then kept. */
juce::Result set (bool on, const juce::String& executablePath, const juce::String& name);
} // namespace Autostart

} // namespace zel
