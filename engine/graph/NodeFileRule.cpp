/*
 * Decides from a stored description which plug-in may really be created. The format name picks the
 * rule, and the path or identifier from the file is either replaced by one in the plug-in folder,
 * matched against the scanned list, or refused.
 */
#include "NodeFileRule.h"

#include "base/SafeNames.h"

namespace zel
{
std::optional<juce::PluginDescription> resolveNodeDescription (const juce::PluginDescription& stored,
                                                               const juce::File& pluginFolder,
                                                               const juce::KnownPluginList& knownPlugins)
{
    const auto& format = stored.pluginFormatName;

    if (format == "VST" || format == "VST3")
    {
        const auto& path = stored.fileOrIdentifier;
        // Whichever separator comes last counts, so "C:\a/b.dll" gives "b.dll". Without one both
        // searches return -1, and the substring starts at 0 with the whole name.
        const auto base = path.substring (juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\')) + 1);
        const auto file = safeChildOf (pluginFolder, base);

        // A file the scan marked bad (it crashed or hung in the scanner) is never loaded.
        if (!file || knownPlugins.getBlacklistedFiles().contains (file->getFullPathName()))
            return std::nullopt;

        auto resolved = stored;
        resolved.fileOrIdentifier = file->getFullPathName();
        return resolved;
    }

    if (format == "LV2")
    {
        for (const auto& known : knownPlugins.getTypes())
            if (known.pluginFormatName == "LV2" && known.fileOrIdentifier == stored.fileOrIdentifier)
                return known;

        return std::nullopt;
    }

    if (format == "Internal")
        return stored;

    return std::nullopt;
}
} // namespace zel
