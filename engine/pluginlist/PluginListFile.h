// The plug-in list file "setting/plugin-list.xml": the framework's KNOWNPLUGINS document (one
// PLUGIN element per type, BLACKLISTED elements for files that failed), as a scan writes it.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel
{

/** Fills `list` from the file through the program's safe XML reader (recreateFromXml, which
    replaces what the list held). A missing or refused file, or one whose root is not
    KNOWNPLUGINS, leaves the list as it was; a refused one is logged. True when the list was
    read from the file. */
bool readPluginListFile (const juce::File& file, juce::KnownPluginList& list);

} // namespace zel
