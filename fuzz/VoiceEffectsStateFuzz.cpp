// Fuzz target of the voice-effects plug-in's state block (see PluginStateFuzz.h).
#include "PluginStateFuzz.h"

#include "voice_effects/VoiceEffectsProcessor.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    return zelfuzz::fuzzStateBlock<VoiceEffectsProcessor> (zelstate::voiceEffectsTag, data, size);
}
