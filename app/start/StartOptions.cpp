/*
 * Searches the whole command line, so "--hide" counts as well.
 */
#include "StartOptions.h"

namespace zel
{

bool startsHidden (const juce::String& commandLine)
{
    return commandLine.contains ("hide");
}

} // namespace zel
