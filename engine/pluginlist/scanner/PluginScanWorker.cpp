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
                            const std::function<void (const juce::PluginDescription&)>& made,
                            const std::function<void()>& stepDone)
{
    const bool formatWasMade = vst3 != nullptr || lv2 != nullptr;
    auto* format = formatNamed (request.formatName);
    if (format == nullptr)
        return 0;
    if (!formatWasMade)
        stepDone();

    juce::OwnedArray<juce::PluginDescription> found;
    if (const auto isPath = juce::File::isAbsolutePath (request.fileOrIdentifier);
        format == lv2.get() && isPath && juce::File (request.fileOrIdentifier).isDirectory())
    {
        const juce::File file (request.fileOrIdentifier);
        if (!readBundles.contains (file.getFullPathName()))
        {
            if (!readLv2Bundle (file))
                return 0;
            stepDone();
        }
        const auto uris =
            request.plugin.isNotEmpty() ? juce::StringArray (request.plugin) : readLv2BundlePluginUris (file);
        for (const auto& uri : uris)
            lv2->findAllTypesForFile (found, uri);
    }
    else
    {
        format->findAllTypesForFile (found, request.fileOrIdentifier);
    }

    int count = 0;
    for (const auto* type : found)
    {
        if (makesAnInstance (*format, *type))
        {
            made (*type);
            ++count;
        }
    }
    return count;
}

bool PluginScanWorker::readLv2Bundle (const juce::File& bundle)
{
    // The hosting reads every folder of the folders it is given as a bundle: it gets a folder
    // that holds nothing but a link to this one, so that it never reads a VST3 bundle beside it.
    // The link stays while the process runs: the hosting finds the plug-ins' libraries there.
    const auto folder = linkFolder.getChildFile (juce::String (readBundles.size()));
    if (!folder.createDirectory())
    {
        std::cerr << "zel-plugin-scan: " << folder.getFullPathName() << " cannot be made" << std::endl;
        return false;
    }
    std::error_code error;
    std::filesystem::create_directory_symlink (
        bundle.getFullPathName().toStdString(),
        folder.getChildFile (bundle.getFileName()).getFullPathName().toStdString(), error);
    if (error)
        return false;

    lv2->searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), false, false);
    readBundles.add (bundle.getFullPathName());
    return true;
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
