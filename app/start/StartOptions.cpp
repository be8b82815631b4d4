#include "StartOptions.h"

bool startsHidden (const juce::String& commandLine)
{
    return commandLine.contains ("hide");
}
