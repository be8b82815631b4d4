// Fuzz target of the voice noise reducer plug-in's state block (see PluginStateFuzz.h).
#include "PluginStateFuzz.h"

#include "noise_reducer/NoiseReducerProcessor.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    return zelfuzz::fuzzStateBlock<NoiseReducerProcessor> (zelstate::noiseReducerTag, data, size);
}
