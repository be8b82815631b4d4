/*
 * Checks a web address and hands it to the desktop's opener. The address reaches the starter only
 * after the whole check passes, as one element of an argument list. The shorter overload supplies
 * the detached starter.
 */
#include "base/WebAddressLauncher.h"

#include "base/DetachedProcess.h"

namespace zel
{
namespace
{
constexpr int maxAddressLength = 2048;

bool isAllowedCharacter (juce::juce_wchar c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // RFC 3986 unreserved, gen-delims and sub-delims, without '$' and '\''.
    return juce::String ("-._~:/?#[]@!&()*+,;=").containsChar (c);
}
} // namespace

bool isOpenableWebAddress (const juce::String& address)
{
    if (address.length() > maxAddressLength)
        return false;

    const auto lower = address.toLowerCase();
    const int schemeEnd = lower.startsWith ("https://") ? 8 : lower.startsWith ("http://") ? 7 : -1;
    if (schemeEnd < 0)
        return false;

    // A host, not a path or nothing.
    const auto first = address[schemeEnd];
    if (first == 0 || first == '/' || first == '?' || first == '#')
        return false;

    for (int i = 0; i < address.length(); ++i)
    {
        const auto c = address[i];
        if (c == '%')
        {
            // For a '%' at the very end the first test meets the terminator and fails, so the
            // second never reads beyond it.
            if (juce::CharacterFunctions::getHexDigitValue (address[i + 1]) < 0
                || juce::CharacterFunctions::getHexDigitValue (address[i + 2]) < 0)
                return false;
            i += 2;
            continue;
        }
        if (!isAllowedCharacter (c))
            return false;
    }
    return true;
}

bool openWebAddress (const juce::String& address, const ProgramStarter& start)
{
    // An empty starter is turned away here because calling an empty std::function throws.
    if (!isOpenableWebAddress (address) || !start)
        return false;
    return start ({"xdg-open", address.toStdString()});
}

bool openWebAddress (const juce::String& address)
{
    return openWebAddress (address, startDetachedProcess);
}
} // namespace zel
