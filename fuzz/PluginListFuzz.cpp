// Fuzz target of "setting/plugin-list.xml": any bytes as the plug-in list file, read into the
// host's list as the plug-in panel reads it at start (readPluginListFile), then sorted, written
// back as a scan writes it and read again.
//
// What must hold for every file: a file that is not used leaves the list as it was; a used one
// holds no more types than the file has PLUGIN elements and no more refused files than it has
// BLACKLISTED ones; the list written back reads again as the same types and refused files.
#include "FuzzSupport.h"

#include "base/AtomicFile.h"
#include "engine/pluginlist/PluginListFile.h"

#include <juce_events/juce_events.h>

namespace juce
{
// The message loop's single step (juce_linux_Messaging.cpp), to deliver the list's change
// messages.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace zel;
using zelfuzz::check;

void deliverPostedMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

juce::PluginDescription placeholder()
{
    juce::PluginDescription d;
    d.name = "Placeholder";
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/nonexistent/placeholder.vst3";
    d.uniqueId = 7;
    return d;
}

juce::StringArray sorted (juce::StringArray strings)
{
    strings.sort (false);
    return strings;
}

int occurrences (const juce::String& text, const char* part)
{
    int count = 0;
    for (int at = text.indexOfIgnoreCase (part); at >= 0; at = text.indexOfIgnoreCase (at + 1, part))
        ++count;
    return count;
}

juce::StringArray identifiers (const juce::KnownPluginList& list)
{
    juce::StringArray ids;
    for (const auto& type : list.getTypes())
        ids.add (type.createIdentifierString() + "|" + type.name + "|" + type.category + "|" + type.manufacturerName +
                 "|" + type.version + "|" + juce::String (type.numInputChannels) + "|" +
                 juce::String (type.numOutputChannels) + "|" + juce::String ((int)type.isInstrument));
    return ids;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const juce::ScopedJuceInitialiser_GUI framework;

    zelfuzz::clearScratchFolder();
    const juce::File folder (zelfuzz::scratchFolder().string());
    const auto file = folder.getChildFile ("setting/plugin-list.xml");
    check (file.getParentDirectory().createDirectory());
    zelfuzz::writeBytes (file.getFullPathName().toStdString(), {data, size});

    juce::KnownPluginList list;
    list.addType (placeholder());
    const auto before = identifiers (list);

    if (!readPluginListFile (file, list, folder))
    {
        check (identifiers (list) == before && list.getBlacklistedFiles().isEmpty());
        deliverPostedMessages();
        return 0;
    }

    // The text as the reader decodes it: every type and refused file came from an element (the
    // framework matches tag names in any case).
    const auto text = juce::String::createStringFromData (data, (int)size);
    check (list.getNumTypes() <= occurrences (text, "<PLUGIN"));
    check (list.getBlacklistedFiles().size() <= occurrences (text, "<BLACKLISTED"));

    list.sort (juce::KnownPluginList::sortByInfoUpdateTime, true);
    auto xml = list.createXml();
    check (xml != nullptr);
    check (replaceFileAtomically (file, *xml).wasOk());

    juce::KnownPluginList again;
    check (readPluginListFile (file, again, folder));
    // The framework reads a list back to front; the panel sorts what it reads.
    check (sorted (identifiers (again)) == sorted (identifiers (list)));
    check (again.getBlacklistedFiles() == list.getBlacklistedFiles());
    deliverPostedMessages();
    return 0;
}
