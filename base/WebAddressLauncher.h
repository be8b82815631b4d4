// Opening a web address from the program (the about window's link) in the user's browser.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace zel
{
/** Starts a program with these arguments (argv[0] is the program, looked up in PATH) without a
    shell; true when it started. */
using ProgramStarter = std::function<bool (const std::vector<std::string>& argv)>;

/** True for an http:// or https:// address with a host, made only of the characters RFC 3986
    allows, less those a shell or a desktop launcher could read as more than text: no white
    space, quotes, backslash, backtick or '$'; '%' only before two hex digits. */
bool isOpenableWebAddress (const juce::String& address);

/** Opens an openable address with "xdg-open <address>" through the starter (by default a
    detached child process); anything else opens nothing and gives false. */
bool openWebAddress (const juce::String& address, const ProgramStarter& start);
bool openWebAddress (const juce::String& address);
} // namespace zel
