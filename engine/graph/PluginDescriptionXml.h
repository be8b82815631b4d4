// A node's plug-in description as the effect graph file holds it ("PLUGIN").
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace zel
{
/** "PLUGIN" with exactly these attributes in this order: name; descriptiveName (only when it
    differs from the name); format; category; manufacturer; version; file; uid (deprecatedUid,
    hexadecimal); isInstrument (1/0); fileTime, infoUpdateTime (hexadecimal milliseconds since
    1970); numInputs; numOutputs; isShell (1/0). The framework's own writer adds "uniqueId" and
    "hasARAExtension" and orders them differently, so files would differ from the format. */
std::unique_ptr<juce::XmlElement> createPluginXml (const juce::PluginDescription&);

/** Reads a "PLUGIN" element with the framework's reader; a file without "uniqueId" (ours never
    has one) gets uniqueId = deprecatedUid, which the VST3 lookup accepts as well. Nothing for
    any other element. */
std::optional<juce::PluginDescription> readPluginXml (const juce::XmlElement&);
} // namespace zel
