/*
 * Turns starting with the desktop session on and off by writing or deleting one XDG autostart
 * entry, and tells whether it is there. Nothing is remembered in memory: isOn and set both go
 * through entryFile, so the file on disk is the only record. Switching on passes the path through
 * quotedExecArgument and entryText, then writes the file and sets its mode.
 */
#include "Autostart.h"
#include "base/AtomicFile.h"

#include <sys/stat.h>

namespace zel
{

namespace Autostart
{
juce::File entryFile()
{
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    // An unset variable reads as an empty string, which is no absolute path, so it takes the
    // ~/.config branch just as a relative value does.
    const auto base = juce::File::isAbsolutePath (configHome)
                          ? juce::File (configHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile ("autostart").getChildFile ("ORVELTANE.desktop");
}

std::optional<juce::String> quotedExecArgument (const juce::String& executablePath)
{
    juce::String quoted ("\"");
    for (auto p = executablePath.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || c == 0x7f)
            return std::nullopt;
        // This loop does the quoting inside the argument; the replace after it doubles the
        // backslashes. So $ becomes \$ here and \\$ in the file, and one backslash becomes two,
        // then four.
        if (c == '"' || c == '`' || c == '$')
            quoted << '\\' << juce::String::charToString (c);
        else if (c == '\\')
            quoted << "\\\\";
        else if (c == '%')
            quoted << "%%";
        else
            quoted << juce::String::charToString (c);
    }
    quoted << '"';

    // The Exec key is a string value, whose own escape is a backslash: each one is doubled.
    return quoted.replace ("\\", "\\\\");
}

std::optional<juce::String> entryText (const juce::String& executablePath, const juce::String& name)
{
    const auto exec = quotedExecArgument (executablePath);
    if (!exec)
        return std::nullopt;

    // The name comes from the language table; anything a one-line value cannot hold is dropped.
    auto shownName = name.trim();
    if (shownName.isEmpty() || shownName.containsAnyOf ("\r\n\t\\"))
        shownName = "ZEL Audio";

    // The word hide stands outside the quotes, so it reaches the program as an argument of its
    // own.
    return juce::String ("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + shownName + "\n" + "Exec=" + *exec +
           " hide\n" + "X-GNOME-Autostart-enabled=true\n";
}

bool isOn()
{
    return entryFile().existsAsFile();
}

juce::Result set (bool on, const juce::String& executablePath, const juce::String& name)
{
    const auto file = entryFile();
    if (!on)
    {
        if (!file.exists())
            return juce::Result::ok();
        return file.deleteFile() ? juce::Result::ok() : juce::Result::fail ("cannot delete " + file.getFullPathName());
    }

    // Built before the disk is touched, so a path that cannot be quoted leaves folder and file as
    // they were.
    const auto text = entryText (executablePath, name);
    if (!text)
        return juce::Result::fail ("the program's path holds a control character: " + executablePath.quoted());

    if (const auto made = file.getParentDirectory().createDirectory(); made.failed())
        return made;

    if (const auto written = replaceFileAtomically (file, *text); written.failed())
        return written;

    // A new file is created private; the session reads it as any other entry.
    if (::chmod (file.getFullPathName().toRawUTF8(), 0644) != 0)
        return juce::Result::fail ("cannot set the permissions of " + file.getFullPathName());
    return juce::Result::ok();
}
} // namespace Autostart

} // namespace zel
