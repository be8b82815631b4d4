// The scanner process's side of a scan: reads one plug-in file or bundle the way the program
// would load it, and tries each plug-in it holds once.
#pragma once

#include "ScanWire.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace zel
{

class PluginScanWorker
{
public:
    /** `linkFolder`: a folder of this process's own for the links that show the LV2 hosting
        one bundle at a time; made on first use, removed with the worker. */
    explicit PluginScanWorker (juce::File linkFolder);
    ~PluginScanWorker();

    /** Hands `made` each plug-in of the request's file (VST3: a bundle or file; LV2: a bundle
        folder, whose manifest names the plug-ins, or the one of them the request names, or
        else one plug-in's URI) as soon as it has been made at 48 kHz in blocks of 512; a type
        that cannot be made is left out and said on the error stream. `stepDone` is called after
        making a format and after reading a bundle. Returns how many were handed on. Must run on
        the message thread: the LV2 hosting makes its instances there. */
    int scan (const ScanWire::ScanRequest&, const std::function<void (const juce::PluginDescription&)>& made,
              const std::function<void()>& stepDone);

    static constexpr double trialSampleRate = 48000.0;
    static constexpr int trialBlockSize = 512;

private:
    juce::AudioPluginFormat* formatNamed (const juce::String& name);
    /** Shows the LV2 hosting the bundle (once per bundle); false when it cannot. */
    bool readLv2Bundle (const juce::File& bundle);
    bool makesAnInstance (juce::AudioPluginFormat&, const juce::PluginDescription&);

    const juce::File linkFolder;
    juce::StringArray readBundles;
    std::unique_ptr<juce::AudioPluginFormat> vst3,
        lv2; // made when first asked for: the LV2 one reads the system's bundles
};

} // namespace zel
