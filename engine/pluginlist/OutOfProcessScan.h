// Scanning plug-in files in scanner processes ("zel-plugin-scan"): a plug-in that crashes,
// hangs or answers garbage while it is read marks its file with the reason, and the scan goes
// on with a new scanner process.
#pragma once

#include "ScanFailure.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>
#include <vector>

namespace zel
{

struct ScanCandidate
{
    juce::String formatName;       ///< "VST3" or "LV2"
    juce::String fileOrIdentifier; ///< a VST3 bundle or file, an LV2 bundle folder or plug-in URI
    /** One plug-in of an LV2 bundle (its URI), so that scanners can share a bundle of many;
        empty for all of the file's. */
    juce::String plugin = {};
};

struct ScanOutcome
{
    bool scanned = false; ///< false when the scan stopped before this one was done
    std::vector<juce::PluginDescription> types;
    std::optional<ScanFailure> failure;
    juce::String detail; ///< for the log: how the scanner ended
};

struct ScanSettings
{
    juce::File scanner;
    /** From a request, and from each answer (a plug-in, or a step such as reading a bundle), to
        the next answer. */
    int timeLimitMs = 10000;
    int numProcesses = 1; ///< scanners at work at once, each on one file at a time

    /** The scanner beside the program (or $ZEL_PLUGIN_SCANNER), the limit from
        $ZEL_PLUGIN_SCAN_LIMIT_MS (else 10 s), and up to three scanners, fewer on small
        machines. */
    static ScanSettings fromEnvironment();
};

struct ScanRun
{
    std::vector<ScanOutcome> outcomes; ///< one per candidate, in the candidates' order
    bool complete = false;             ///< every candidate was scanned
    juce::String error;                ///< why not, when no scanner could start
};

/** Called as a scanner is given a file: it is the n-th (1-based) of the scan's total. Called
    from the scan's own threads, one call at a time. */
using ScanProgress = std::function<void (int n, int total, const ScanCandidate&)>;

/** Scans every candidate and waits for the end. `shouldStop` is asked often (every 50 ms at
    most); once it says yes the scanners are killed and the run returns incomplete. */
ScanRun scanOutOfProcess (const std::vector<ScanCandidate>& candidates, const ScanSettings& settings,
                          std::function<bool()> shouldStop, ScanProgress progress = {});

} // namespace zel
