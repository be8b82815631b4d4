// Which plug-in a node of an effect graph file may load. Effect files are exchanged between
// users, so a file must never make the program load a binary from outside its "vst" folder.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace zel
{
/** The description to create a node from, or nothing when the node is dropped:
    - "VST", "VST3" (file-based): the stored file's base name (after the last '/' or '\\') must be
      a safe name; the plug-in is then loaded from pluginFolder/<base>, wherever the file said,
      unless the known list's blacklist holds that file (the scan marked it bad);
    - "LV2" (the file is a URI): only a URI the known list holds as an LV2 type, that is one found
      in a bundle in the plug-in folder by the scan; the known list's description is used;
    - "Internal": the program's own processors, found by name by their format;
    - any other format: dropped.
    The same rule serves plug-ins dropped onto the graph editor. */
std::optional<juce::PluginDescription> resolveNodeDescription (const juce::PluginDescription& stored,
                                                               const juce::File& pluginFolder,
                                                               const juce::KnownPluginList& knownPlugins);
} // namespace zel
