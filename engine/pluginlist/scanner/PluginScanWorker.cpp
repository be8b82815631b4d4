#include "PluginScanWorker.h"

#include "engine/pluginlist/Lv2BundleUris.h"

#include <filesystem>
#include <iostream>

namespace zel
{

PluginScanWorker::PluginScanWorker (juce::File folder) : linkFolder (std::move (folder)) {}

PluginScanWorker::~PluginScanWorker()
{
    // Plug-in instances are gone; the formats go before the links they may still read.
    vst3.reset();
    lv2.reset();
    linkFolder.deleteRecursively (false);
}

juce::AudioPluginFormat* PluginScanWorker::formatNamed (const juce::String& name)
{
    if (name == "VST3")
    {
        if (vst3 == nullptr)
            vst3 = std::make_unique<juce::VST3PluginFormat>();
        return vst3.get();
    }
    if (name == "LV2")
    {
        if (lv2 == nullptr)
            lv2 = std::make_unique<juce::LV2PluginFormat>();
        return lv2.get();
    }
    return nullptr;
}

int PluginScanWorker::scan (const ScanWire::ScanRequest& request,
                            const std::function<void (const juce::PluginDescription&)>& made)
{
    int count = 0;
    auto* format = formatNamed (request.formatName);
    if (format == nullptr)
        return count;

    juce::OwnedArray<juce::PluginDescription> found;
    const bool lv2Bundle = format == lv2.get() && juce::File::isAbsolutePath (request.fileOrIdentifier) &&
                           juce::File (request.fileOrIdentifier).isDirectory();
    if (lv2Bundle)
        found = findLv2Bundle (juce::File (request.fileOrIdentifier));
    else
        format->findAllTypesForFile (found, request.fileOrIdentifier);

    for (const auto* type : found)
    {
        if (makesAnInstance (*format, *type))
        {
            made (*type);
            ++count;
        }
    }

    // The links stay until the plug-ins have been made: the hosting finds their libraries there.
    if (lv2Bundle)
        linkFolder.deleteRecursively (false);
    return count;
}

juce::OwnedArray<juce::PluginDescription> PluginScanWorker::findLv2Bundle (const juce::File& bundle)
{
    juce::OwnedArray<juce::PluginDescription> found;

    // The hosting reads every folder of the folders it is given as a bundle: it gets a folder
    // that holds nothing but a link to this one, so that it never reads a VST3 bundle beside it.
    linkFolder.deleteRecursively (false);
    if (!linkFolder.createDirectory())
    {
        std::cerr << "zel-plugin-scan: " << linkFolder.getFullPathName() << " cannot be made" << std::endl;
        return found;
    }
    std::error_code error;
    std::filesystem::create_directory_symlink (
        bundle.getFullPathName().toStdString(),
        linkFolder.getChildFile (bundle.getFileName()).getFullPathName().toStdString(), error);
    if (error)
        return found;

    lv2->searchPathsForPlugins (juce::FileSearchPath (linkFolder.getFullPathName()), false, false);
    for (const auto& uri : readLv2BundlePluginUris (bundle))
        lv2->findAllTypesForFile (found, uri);
    return found;
}

bool PluginScanWorker::makesAnInstance (juce::AudioPluginFormat& format, const juce::PluginDescription& type)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (type, trialSampleRate, trialBlockSize, error);
    if (instance == nullptr)
    {
        std::cerr << "zel-plugin-scan: " << type.name << " (" << type.fileOrIdentifier << ") cannot be made: " << error
                  << std::endl;
        return false;
    }
    return true;
}

} // namespace zel
