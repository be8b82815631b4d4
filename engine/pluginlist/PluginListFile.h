// The plug-in list file "setting/plugin-list.xml": the framework's KNOWNPLUGINS document (one
// PLUGIN element per type, one BLACKLISTED element per file a scan marked bad), as a scan writes
// it. Paths inside the program's folder are stored relative to it ("vst/x.vst3"), so that a
// copied or installed program still finds its plug-ins; a BLACKLISTED element carries the
// reason in a "reason" attribute (ScanFailure's token).
#pragma once

#include "ScanFailure.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace zel
{

struct MarkedFile
{
    juce::String file; ///< as the known list's blacklist holds it: an absolute path, or a URI
    ScanFailure reason;
};

/** Fills `list` from the file through the program's safe XML reader (recreateFromXml, which
    replaces what the list held), with relative paths read below `programFolder`; an element
    whose path leads out of that folder is left out. A missing or refused file, or one whose root
    is not KNOWNPLUGINS, leaves the list as it was; a refused one is logged. True when the list
    was read from the file; `marks` (when given) then holds the marked files with their reasons
    (one without a known reason as crashed). */
bool readPluginListFile (const juce::File& file, juce::KnownPluginList& list, const juce::File& programFolder,
                         std::vector<MarkedFile>* marks = nullptr);

/** Replaces the file atomically with the list, its blacklist with the reasons `marks` give
    (crashed for a file they do not name) and paths inside `programFolder` made relative. */
juce::Result writePluginListFile (const juce::File& file, const juce::KnownPluginList& list,
                                  const std::vector<MarkedFile>& marks, const juce::File& programFolder);

} // namespace zel
