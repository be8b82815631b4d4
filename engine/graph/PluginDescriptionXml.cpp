/*
 * Converts a plug-in description to the "PLUGIN" element of an effect file and back. Writing is
 * done attribute by attribute to fix their order; reading is left to the framework and completed
 * afterwards.
 */
#include "PluginDescriptionXml.h"

namespace zel
{
std::unique_ptr<juce::XmlElement> createPluginXml (const juce::PluginDescription& d)
{
    auto e = std::make_unique<juce::XmlElement> ("PLUGIN");
    e->setAttribute ("name", d.name);

    // Left out when equal to the name, as the file format wants it.
    if (d.descriptiveName != d.name)
        e->setAttribute ("descriptiveName", d.descriptiveName);

    e->setAttribute ("format", d.pluginFormatName);
    e->setAttribute ("category", d.category);
    e->setAttribute ("manufacturer", d.manufacturerName);
    e->setAttribute ("version", d.version);
    e->setAttribute ("file", d.fileOrIdentifier);
    e->setAttribute ("uid", juce::String::toHexString (d.deprecatedUid));
    e->setAttribute ("isInstrument", d.isInstrument ? 1 : 0);
    e->setAttribute ("fileTime", juce::String::toHexString (d.lastFileModTime.toMilliseconds()));
    e->setAttribute ("infoUpdateTime", juce::String::toHexString (d.lastInfoUpdateTime.toMilliseconds()));
    e->setAttribute ("numInputs", d.numInputChannels);
    e->setAttribute ("numOutputs", d.numOutputChannels);
    e->setAttribute ("isShell", d.hasSharedContainer ? 1 : 0);
    return e;
}

std::optional<juce::PluginDescription> readPluginXml (const juce::XmlElement& xml)
{
    juce::PluginDescription d;

    if (!d.loadFromXml (xml))
        return std::nullopt;

    // Tests for the attribute and not for a zero value, so an identifier that the file does state
    // is kept as read.
    if (!xml.hasAttribute ("uniqueId"))
        d.uniqueId = d.deprecatedUid;

    return d;
}
} // namespace zel
