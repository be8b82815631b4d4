// The plug-in client's entry point: the processor the VST3 wrapper hosts.
#include "VoiceEffectsProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VoiceEffectsProcessor();
}
