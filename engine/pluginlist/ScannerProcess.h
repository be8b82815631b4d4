// One running scanner process ("zel-plugin-scan") and the connection to it: requests go to
// its standard input, answers come from its standard output.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zel
{

class ScannerProcess
{
public:
    /** Starts `program` with `workFolder` as its one argument (a folder of its own, removed
        when the process is gone). Nothing, and the reason in `error`, when it cannot start. */
    static std::unique_ptr<ScannerProcess> start (const juce::File& program, const juce::File& workFolder,
                                                  juce::String& error);

    /** Kills the process if it still runs, reaps it and removes its work folder. */
    virtual ~ScannerProcess() = default;

    /** False when the process no longer reads. */
    virtual bool send (const std::vector<uint8_t>& bytes) = 0;

    enum class Output
    {
        bytes,   ///< appended to `into`
        nothing, ///< none within the wait
        ended    ///< the process closed its output: it is gone or going
    };

    /** Waits at most waitMs for output. */
    virtual Output read (std::vector<uint8_t>& into, int waitMs) = 0;

    /** After `ended`: waits for the process (it is killed when it has not ended within a
        moment) and says how it ended, as "exit status 3" or "signal 6". */
    virtual juce::String waitForEnd() = 0;
};

} // namespace zel
