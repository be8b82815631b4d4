// Fuzz target of the equaliser plug-in's state block (see PluginStateFuzz.h).
#include "PluginStateFuzz.h"

#include "equaliser/EqualiserProcessor.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    return zelfuzz::fuzzStateBlock<EqualiserProcessor> (zelstate::equaliserTag, data, size);
}
