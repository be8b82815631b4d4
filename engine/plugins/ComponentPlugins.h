// Loading the product's own plug-ins from the "comps" folder into the process-wide slots.
#pragma once

#include "PluginSlot.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel
{

/** The descriptions the program builds for its two plug-ins ("QX-MP" the equaliser, "QX-DN" the
    noise reducer), with the file taken from componentPluginFiles inside programFolder/comps.

    Their format name stays "VST", the product's format on its home platform. Here the file is a
    VST3 bundle, which a VST3 format cannot open from a "VST" description; the loader therefore
    uses the description only for its file, scans that file with the VST3 format and creates the
    instance from the description the file itself provides. */
juce::PluginDescription makeEqualiserDescription (const juce::File& programFolder);
juce::PluginDescription makeNoiseReducerDescription (const juce::File& programFolder);

/** The folder of the running program file (not the current directory). */
juce::File getProgramFolder();

/** Fills eqInstance with one equaliser and denoiseInstanceA..D with four noise reducers, each made
    at 44100 Hz and 512 samples and then prepared with the same; a missing or unloadable file leaves
    its slots empty without a message. The noise-reducer slots also get a factory for more
    instances from the same file, for the processors that run audio through one of their own.
    voiceChangerInstance is left as it is. Message thread, before the pages use the slots. */
void loadComponentPlugins();
void loadComponentPlugins (const juce::File& programFolder);

/** Empties the slots at shutdown in the order denoiseInstanceA, B, C, D, voiceChangerInstance,
    eqInstance, deleting the instances. */
void unloadComponentPlugins();

} // namespace zel
