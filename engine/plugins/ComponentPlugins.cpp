#include "ComponentPlugins.h"

#include "ComponentPluginFiles.h"

namespace zel
{

namespace
{
constexpr double loadSampleRate = 44100.0;
constexpr int loadBlockSize = 512;

juce::File componentFile (const juce::File& programFolder, const char* fileName)
{
    return programFolder.getChildFile ("comps").getChildFile (fileName);
}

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
    cannot be opened. */
juce::OwnedArray<juce::PluginDescription> scan (juce::AudioPluginFormat& format, const juce::PluginDescription& d)
{
    juce::OwnedArray<juce::PluginDescription> found;
    if (format.fileMightContainThisPluginType (d.fileOrIdentifier) && juce::File (d.fileOrIdentifier).exists())
        format.findAllTypesForFile (found, d.fileOrIdentifier);
    return found;
}

std::unique_ptr<juce::AudioPluginInstance> create (juce::AudioPluginFormat& format, const juce::PluginDescription& type)
{
    juce::String ignoredError;
    return format.createInstanceFromDescription (type, loadSampleRate, loadBlockSize, ignoredError);
}
} // namespace

juce::PluginDescription makeEqualiserDescription (const juce::File& programFolder)
{
    return makeDescription ("QX-MP", 0x78938729, componentFile (programFolder, componentPluginFiles.equaliser));
}

juce::PluginDescription makeNoiseReducerDescription (const juce::File& programFolder)
{
    return makeDescription ("QX-DN", 0x78938712, componentFile (programFolder, componentPluginFiles.noiseReducer));
}

juce::File getProgramFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}

void loadComponentPlugins()
{
    loadComponentPlugins (getProgramFolder());
}

void loadComponentPlugins (const juce::File& programFolder)
{
    juce::VST3PluginFormat format;

    {
        const auto found = scan (format, makeEqualiserDescription (programFolder));
        eqInstance.reset (found.isEmpty() ? nullptr : create (format, *found.getFirst()));
        eqInstance.prepareToPlay (loadSampleRate, loadBlockSize);
    }

    {
        const auto found = scan (format, makeNoiseReducerDescription (programFolder));
        // The reducer keeps frames of audio between blocks: each processor that runs audio makes
        // an instance of its own from the same file (FollowingPluginInstance).
        PluginSlot::InstanceFactory makeAnother;
        if (!found.isEmpty())
            makeAnother = [type = *found.getFirst()]
            {
                // Made and prepared as the shared instance was, so that it reports what the
                // shared one reports (its latency, for one) once its user prepares it.
                juce::VST3PluginFormat anotherFormat;
                auto another = create (anotherFormat, type);
                if (another != nullptr)
                    another->prepareToPlay (loadSampleRate, loadBlockSize);
                return another;
            };

        for (auto* slot : {&denoiseInstanceA, &denoiseInstanceB, &denoiseInstanceC, &denoiseInstanceD})
            slot->reset (found.isEmpty() ? nullptr : create (format, *found.getFirst()), makeAnother);
        for (auto* slot : {&denoiseInstanceA, &denoiseInstanceB, &denoiseInstanceC, &denoiseInstanceD})
            slot->prepareToPlay (loadSampleRate, loadBlockSize);
    }
}

void unloadComponentPlugins()
{
    for (auto* slot : {&denoiseInstanceA, &denoiseInstanceB, &denoiseInstanceC, &denoiseInstanceD,
                       &voiceChangerInstance, &eqInstance})
        slot->reset();
}

} // namespace zel
