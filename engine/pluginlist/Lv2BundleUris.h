// Which LV2 plug-ins a bundle declares, read from the bundle's manifest without loading it.
#pragma once

#include <juce_core/juce_core.h>

namespace zel
{

/** The URIs of the plug-ins (subjects typed lv2:Plugin) that "manifest.ttl" in the bundle folder
    declares, in the manifest's order, each once. Relative subjects are resolved against the
    bundle. A missing, oversized (over 4 MiB) or malformed manifest gives what was read before the
    problem, possibly nothing; it is never an error. */
juce::StringArray readLv2BundlePluginUris (const juce::File& bundleFolder);

/** The plug-in URIs declared by every "*.lv2" folder directly inside `folder` (not below). */
juce::StringArray lv2PluginUrisInFolder (const juce::File& folder);

} // namespace zel
