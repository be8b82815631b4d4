// The plug-in client's entry point: the processor the VST3 wrapper hosts.
#include "EqualiserProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new EqualiserProcessor();
}
