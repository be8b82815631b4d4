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

/** What became of loading one of the two plug-ins. */
struct ComponentPluginLoad
{
    enum class Outcome
    {
        notTried,   // no load has run in this process
        loaded,     // its slots hold instances
        missing,    // nothing at the file's path
        noPlugin,   // something is there, but the format finds no plug-in in it
        notCreated, // the plug-in was found but its instance could not be made
    };

    Outcome outcome = Outcome::notTried;
    juce::File file;
    juce::String detail; // the framework's reason for notCreated, when it gave one

    bool failed() const noexcept { return outcome != Outcome::notTried && outcome != Outcome::loaded; }

    /** For the log: "<file> is missing", "<file> holds no plug-in", "<file> cannot be started:
        <detail>"; empty unless failed(). */
    juce::String problem() const;
};

struct ComponentPluginsLoad
{
    ComponentPluginLoad equaliser, noiseReducer;
};

/** Fills eqInstance with one equaliser and denoiseInstanceA..D with four noise reducers, each made
    at 44100 Hz and 512 samples and then prepared with the same; a missing or unloadable file leaves
    its slots empty, says so on the standard error stream and in the result, which
    componentPluginsLoad() then gives the pages. The noise-reducer slots also get a factory for
    more instances from the same file, for the processors that run audio through one of their
    own. voiceChangerInstance is left as it is. Without a folder the files come from
    ProgramFolder::get(). Message thread, before the pages use the slots. */
ComponentPluginsLoad loadComponentPlugins();
ComponentPluginsLoad loadComponentPlugins (const juce::File& programFolder);

/** The result of the last load in this process (both notTried before the first). Message thread. */
const ComponentPluginsLoad& componentPluginsLoad();

/** Empties the slots at shutdown in the order denoiseInstanceA, B, C, D, voiceChangerInstance,
    eqInstance, deleting the instances. */
void unloadComponentPlugins();

} // namespace zel
