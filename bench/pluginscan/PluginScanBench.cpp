// The plug-in list's scan of the Debian LV2 collections (lv2-examples, x42-plugins and
// lsp-plugins-lv2), linked bundle by bundle into a temporary "vst" folder:
//   in process     the LV2 hosting made in this process reads the folder and each plug-in's
//                  description, as the list did before its scanner processes (nothing is made)
//   N scanner(s)   the list's candidates (one per plug-in of each bundle) in scanOutOfProcess
//                  with N scanner processes at once, each of which also makes every plug-in once
// Each line gives the wall time, the plug-ins listed and the bundles marked. The scanner
// "zel-plugin-scan" is taken from beside this program (or $ZEL_PLUGIN_SCANNER).
#include "engine/pluginlist/Lv2BundleUris.h"
#include "engine/pluginlist/MyPluginList.h"
#include "engine/pluginlist/OutOfProcessScan.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

using namespace zel;

namespace
{
using Clock = std::chrono::steady_clock;

const juce::File systemLv2 ("/usr/lib/lv2");

/** The bundles of the three collections: eg-*, those of x42 (their URIs are gareus.org's) and
    lsp-plugins.lv2. */
juce::Array<juce::File> collectionBundles()
{
    juce::Array<juce::File> bundles;
    for (const auto& entry : juce::RangedDirectoryIterator (systemLv2, false, "*.lv2", juce::File::findDirectories))
    {
        const auto bundle = entry.getFile();
        const auto name = bundle.getFileName();
        const auto uris = readLv2BundlePluginUris (bundle);
        const bool x42 = !uris.isEmpty() && uris[0].contains ("gareus.org");
        if (name.startsWith ("eg-") || name.startsWith ("lsp-plugins") || x42)
            bundles.add (bundle);
    }
    bundles.sort();
    return bundles;
}

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** As the list scanned before: the hosting reads "vst", then each URI its bundles declare. */
void scanInProcess (const juce::File& vst, const juce::StringArray& uris)
{
    const auto start = Clock::now();
    juce::LV2PluginFormat format;
    format.searchPathsForPlugins (juce::FileSearchPath (vst.getFullPathName()), false, false);
    juce::KnownPluginList list;
    for (const auto& uri : uris)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        list.scanAndAddFile (uri, false, found, format);
    }
    std::printf ("%-14s %8.2f s  %4d plug-ins listed\n", "in process", secondsSince (start), list.getNumTypes());
}

void scanInScanners (const std::vector<ScanCandidate>& candidates, int processes)
{
    auto settings = ScanSettings::fromEnvironment();
    settings.numProcesses = processes;
    const auto start = Clock::now();
    const auto run = scanOutOfProcess (candidates, settings, [] { return false; });
    const auto seconds = secondsSince (start);

    int listed = 0;
    juce::StringArray marked, unmade;
    for (size_t i = 0; i < run.outcomes.size(); ++i)
    {
        const auto& outcome = run.outcomes[i];
        listed += (int)outcome.types.size();
        if (outcome.failure == ScanFailure::notAPlugin)
            unmade.add (candidates[i].plugin);
        else if (outcome.failure)
            marked.addIfNotAlreadyThere (juce::File (candidates[i].fileOrIdentifier).getFileName() + ": " +
                                         scanFailureToken (*outcome.failure) + " " + outcome.detail);
    }
    const auto label = juce::String (processes) + (processes == 1 ? " scanner" : " scanners");
    std::printf ("%-14s %8.2f s  %4d plug-ins listed, %d cannot be made, %d bundles marked%s\n", label.toRawUTF8(),
                 seconds, listed, unmade.size(), marked.size(),
                 run.complete ? "" : (" (incomplete: " + run.error + ")").toRawUTF8());
    for (const auto& m : marked)
        std::printf ("    %s\n", m.toRawUTF8());
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI framework;

    const auto bundles = collectionBundles();
    if (bundles.size() < 3)
    {
        std::printf ("the LV2 collections are not installed (lv2-examples, x42-plugins, lsp-plugins-lv2)\n");
        return 1;
    }

    const auto vst = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("zel-pluginscan-bench-" + juce::Uuid().toString() + "/vst");
    vst.createDirectory();
    juce::StringArray uris;
    for (const auto& bundle : bundles)
    {
        const auto link = vst.getChildFile (bundle.getFileName());
        std::filesystem::create_directory_symlink (bundle.getFullPathName().toStdString(),
                                                   link.getFullPathName().toStdString());
        uris.addArray (readLv2BundlePluginUris (bundle));
    }
    const auto candidates = scanCandidatesIn (vst, {});
    std::printf ("%d bundles, %d plug-ins declared\n", bundles.size(), uris.size());

    scanInProcess (vst, uris);
    for (int processes : {1, 2, 3})
        scanInScanners (candidates, processes);

    vst.getParentDirectory().deleteRecursively (false);
    return 0;
}
