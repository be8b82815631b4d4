/*
 * Loads the equaliser and noise reduction plug-ins from the "comps" folder into the program's
 * shared plug-in slots, and records how that went. For each plug-in, loadComponentPlugins builds a
 * description, scan looks for plug-in types at its path, and create makes instances of the first
 * type found. Both steps write their outcome into a ComponentPluginLoad, whose problem() turns it
 * into a message. Failures do not stop the loading: the slot is reset without an instance and the
 * reason goes to the error stream. The last result is kept for componentPluginsLoad().
 */
#include "ComponentPlugins.h"

#include "ComponentPluginFiles.h"

#include "base/ProgramFolder.h"

#include <iostream>

namespace zel
{

namespace
{
// Shared by creation and preparation, so an instance is prepared with the same rate and block size
// it was created with.
constexpr double loadSampleRate = 44100.0;
constexpr int loadBlockSize = 512;

juce::File componentFile (const juce::File& programFolder, const char* fileName)
{
    return programFolder.getChildFile ("comps").getChildFile (fileName);
}

// Loading uses only the path from this description: scan reads fileOrIdentifier, and instances are
// made from the type the format finds there, not from the fields set here.
juce::PluginDescription makeDescription (const char* name, int uid, const juce::File& file)
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = {};
    d.pluginFormatName = "VST";
    d.category = "dn";
    d.manufacturerName = "QX";
    d.version = "1.0";
    d.fileOrIdentifier = file.getFullPathName();
    d.uniqueId = d.deprecatedUid = uid;
    d.isInstrument = false;
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    d.hasSharedContainer = false;
    return d;
}

/** The plug-in types the file at the description's path holds; empty when it is missing or
    cannot be opened, which `load` then tells. */
juce::OwnedArray<juce::PluginDescription> scan (juce::AudioPluginFormat& format, const juce::PluginDescription& d,
                                                ComponentPluginLoad& load)
{
    // Set before anything can fail, so that problem() can name the path whatever the outcome.
    load.file = juce::File (d.fileOrIdentifier);
    juce::OwnedArray<juce::PluginDescription> found;
    // exists() accepts folders as well as files, which matters because a VST3 plug-in may be a
    // bundle folder.
    if (!load.file.exists())
    {
        load.outcome = ComponentPluginLoad::Outcome::missing;
        return found;
    }

    if (format.fileMightContainThisPluginType (d.fileOrIdentifier))
        format.findAllTypesForFile (found, d.fileOrIdentifier);
    // `loaded` is provisional here: it means a type was found, and create replaces it with
    // notCreated if no instance can be made.
    load.outcome = found.isEmpty() ? ComponentPluginLoad::Outcome::noPlugin : ComponentPluginLoad::Outcome::loaded;
    return found;
}

// Returns nullptr on failure. `load` is written only then and never set back on success, so when
// several instances share one record, a single failure marks it, and the detail is that of the
// latest failure.
std::unique_ptr<juce::AudioPluginInstance> create (juce::AudioPluginFormat& format, const juce::PluginDescription& type,
                                                   ComponentPluginLoad* load = nullptr)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (type, loadSampleRate, loadBlockSize, error);
    if (instance == nullptr && load != nullptr)
    {
        load->outcome = ComponentPluginLoad::Outcome::notCreated;
        load->detail = error;
    }
    return instance;
}

void logProblem (const char* what, const ComponentPluginLoad& load)
{
    if (load.failed())
        std::cerr << "ZEL Audio: " << what << " is unavailable: " << load.problem() << std::endl;
}

// A function-local static is built on first use, so asking before any loading gives a
// default-constructed result.
ComponentPluginsLoad& lastLoad()
{
    static ComponentPluginsLoad load;
    return load;
}
} // namespace

// Gives an empty string for notTried and loaded. A missing file under /opt/zel reads
// "/opt/zel/comps/ZEL EQ15.vst3 is missing".
juce::String ComponentPluginLoad::problem() const
{
    const auto path = file.getFullPathName();
    switch (outcome)
    {
    case Outcome::missing:
        return path + " is missing";
    case Outcome::noPlugin:
        return path + " holds no plug-in";
    case Outcome::notCreated:
        return path + " cannot be started" + (detail.isNotEmpty() ? ": " + detail : juce::String());
    case Outcome::notTried:
    case Outcome::loaded:
        break;
    }
    return {};
}

juce::PluginDescription makeEqualiserDescription (const juce::File& programFolder)
{
    return makeDescription ("QX-MP", 0x78938729, componentFile (programFolder, componentPluginFiles.equaliser));
}

juce::PluginDescription makeNoiseReducerDescription (const juce::File& programFolder)
{
    return makeDescription ("QX-DN", 0x78938712, componentFile (programFolder, componentPluginFiles.noiseReducer));
}

ComponentPluginsLoad loadComponentPlugins()
{
    return loadComponentPlugins (ProgramFolder::get());
}

// Each block goes in the same order: scan, fill the slots, prepare them. The problems are logged
// once both plug-ins have been tried, so a failed equaliser does not keep the noise reduction from
// loading.
ComponentPluginsLoad loadComponentPlugins (const juce::File& programFolder)
{
    juce::VST3PluginFormat format;
    ComponentPluginsLoad load;

    {
        const auto found = scan (format, makeEqualiserDescription (programFolder), load.equaliser);
        // getFirst() gives a null pointer for an empty array, so the emptiness test has to come
        // before the dereference.
        eqInstance.reset (found.isEmpty() ? nullptr : create (format, *found.getFirst(), &load.equaliser));
        eqInstance.prepareToPlay (loadSampleRate, loadBlockSize);
    }

    {
        const auto found = scan (format, makeNoiseReducerDescription (programFolder), load.noiseReducer);
        // The reducer keeps frames of audio between blocks: each processor that runs audio makes
        // an instance of its own from the same file (FollowingPluginInstance).
        PluginSlot::InstanceFactory makeAnother;
        // The description is captured by value because `found` is gone when this block ends, while
        // the factory may be called much later. With nothing found, the factory stays empty.
        if (!found.isEmpty())
            makeAnother = [type = *found.getFirst()]
            {
                // Made and prepared as the shared instance was, so that it reports what the
                // shared one reports (its latency, for one) once its user prepares it.
                juce::VST3PluginFormat anotherFormat;
                // No load record is passed: `load` is a local of the enclosing function and may no
                // longer exist when the factory runs. The caller learns of a failure from the
                // nullptr alone.
                auto another = create (anotherFormat, type);
                if (another != nullptr)
                    another->prepareToPlay (loadSampleRate, loadBlockSize);
                return another;
            };

        // create runs once per slot, so the four slots hold separate instances of the same type,
        // and all four get the same factory.
        for (auto* slot : {&denoiseInstanceA, &denoiseInstanceB, &denoiseInstanceC, &denoiseInstanceD})
            slot->reset (found.isEmpty() ? nullptr : create (format, *found.getFirst(), &load.noiseReducer),
                         makeAnother);
        for (auto* slot : {&denoiseInstanceA, &denoiseInstanceB, &denoiseInstanceC, &denoiseInstanceD})
            slot->prepareToPlay (loadSampleRate, loadBlockSize);
    }

    logProblem ("the equaliser", load.equaliser);
    logProblem ("the noise reduction", load.noiseReducer);
    // Stored after both plug-ins have been tried, so the kept copy carries their final outcomes.
    lastLoad() = load;
    return load;
}

// Refers to the stored record itself, so a later load changes what a held reference shows; copy it
// to keep a result.
const ComponentPluginsLoad& componentPluginsLoad()
{
    return lastLoad();
}

// Also empties the voice changer's slot, which loadComponentPlugins does not fill. The record of
// the last load is left as it was, so it can still say `loaded` afterwards.
void unloadComponentPlugins()
{
    for (auto* slot : {&denoiseInstanceA, &denoiseInstanceB, &denoiseInstanceC, &denoiseInstanceD,
                       &voiceChangerInstance, &eqInstance})
        slot->reset();
}

} // namespace zel
