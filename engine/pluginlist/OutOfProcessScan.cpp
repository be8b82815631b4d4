/*
 * Spreads a scan's candidates over a few threads, each of which drives one scanner process at a
 * time and asks it about one candidate after another. The threads draw indices from a shared
 * counter and write each result into the slot of that index, so the results keep the candidates'
 * order. A crash, a timeout or a garbled answer costs a thread its process, and its next candidate
 * gets a new one; a scanner that cannot start stops the whole run. The calling thread blocks until
 * all of them have ended.
 */
#include "OutOfProcessScan.h"

#include "ScannerProcess.h"
#include "base/ProgramFolder.h"
#include "scanner/ScanWire.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace zel
{

namespace
{
constexpr const char* scannerName = "zel-plugin-scan";
constexpr int pollSliceMs = 50;
constexpr int maxProcesses = 3;
/** The largest collections hold a few hundred plug-ins in one bundle. */
constexpr size_t maxTypesPerFile = 4096;

using Clock = std::chrono::steady_clock;

/** What one thread of the scan shares with the others. */
struct SharedRun
{
    SharedRun (const std::vector<ScanCandidate>& c, const ScanSettings& s, std::function<bool()> stop, ScanProgress p)
        : candidates (c), settings (s), shouldStop (std::move (stop)), progress (std::move (p)), outcomes (c.size())
    {
    }

    const std::vector<ScanCandidate>& candidates;
    const ScanSettings& settings;
    std::function<bool()> shouldStop;
    ScanProgress progress;

    // Taken with a post-increment, so no two threads get the same index; it runs past the number
    // of candidates as the threads find nothing left.
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};
    std::mutex lock; // the progress calls and the error
    // Counted under the lock together with the progress call, so the reported numbers rise by one
    // per call even when threads reach the lock in another order than they drew their indices.
    int started = 0;
    juce::String error;
    // Has its full size before the threads start and is not resized while they run, so each thread
    // writes its own element without the lock.
    std::vector<ScanOutcome> outcomes;

    // Asked by all scan threads without the lock, so shouldStop must bear concurrent calls. Once
    // stopped is set it stays set, whether by shouldStop or by a scanner that could not start.
    bool stopping()
    {
        if (!stopped && shouldStop && shouldStop())
            stopped = true;
        return stopped;
    }
};

/** One thread's scanner, restarted after every failure. */
class ScanThread
{
public:
    explicit ScanThread (SharedRun& r) : run (r) {}

    void work()
    {
        for (;;)
        {
            if (run.stopping())
                return;
            const auto index = run.next++;
            if (index >= run.candidates.size())
                return;

            const auto& candidate = run.candidates[index];
            {
                const std::lock_guard guard (run.lock);
                ++run.started;
                if (run.progress)
                    run.progress (run.started, (int)run.candidates.size(), candidate);
            }
            run.outcomes[index] = scanOne (candidate);
        }
    }

private:
    // Leaves `scanned` false only when the run is stopped or no scanner starts; a failed candidate
    // counts as scanned and carries its reason.
    ScanOutcome scanOne (const ScanCandidate& candidate)
    {
        ScanOutcome outcome;
        if (process == nullptr && !startProcess())
            return outcome;

        const auto fail = [&] (ScanFailure failure, juce::String detail)
        {
            // The process goes with the failure: late or garbled output still in its stream would
            // otherwise be read as the next candidate's answer. Types found so far are dropped
            // too, so a file is listed whole or marked.
            process.reset();
            outcome.scanned = true;
            outcome.types.clear();
            outcome.failure = failure;
            outcome.detail = std::move (detail);
            return outcome;
        };

        // waitForEnd() is an argument of fail, so it runs before fail resets the process and can
        // still tell how it ended.
        if (!process->send (
                ScanWire::encodeRequest ({candidate.formatName, candidate.fileOrIdentifier, candidate.plugin})))
            return fail (ScanFailure::crashed, process->waitForEnd());

        const auto limit = std::chrono::milliseconds (run.settings.timeLimitMs);
        // The limit covers the gap between answers, not the whole file: at 10000 ms, plug-ins that
        // arrive 6 s apart pass however many there are, while one silence of 10 s fails.
        auto deadline = Clock::now() + limit;
        ScanWire::FrameReader reader;
        std::vector<uint8_t> bytes;

        for (;;)
        {
            if (run.stopping())
            {
                process.reset();
                return outcome;
            }

            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
            if (left <= 0)
                return fail (ScanFailure::timedOut,
                             "no answer within " + juce::String (run.settings.timeLimitMs) + " ms");

            bytes.clear();
            // Waits in slices so that a stop is noticed soon: with 8000 ms left it waits up to 50
            // ms, with 30 ms left up to 30.
            const auto got = process->read (bytes, (int)juce::jmin<juce::int64> (left, pollSliceMs));
            if (got == ScannerProcess::Output::ended)
                return fail (ScanFailure::crashed, process->waitForEnd());
            if (got == ScannerProcess::Output::nothing)
                continue;

            reader.append (bytes.data(), bytes.size());
            // One read can bring several frames or only part of one, so all complete frames are
            // taken before reading on.
            while (auto frame = reader.next())
            {
                if (frame->kind == ScanWire::FrameKind::pluginFound)
                {
                    auto type = ScanWire::decodeFound (frame->payload);
                    // Each find renews the deadline, so the time limit alone would not end an
                    // endless stream of them; the 4097th type fails the file.
                    if (!type || type->pluginFormatName != candidate.formatName ||
                        outcome.types.size() >= maxTypesPerFile)
                        return fail (ScanFailure::garbledAnswer, "a description that does not read");
                    outcome.types.push_back (std::move (*type));
                    deadline = Clock::now() + limit;
                }
                else if (frame->kind == ScanWire::FrameKind::stepDone)
                {
                    if (!frame->payload.empty())
                        return fail (ScanFailure::garbledAnswer, "a step that does not read");
                    deadline = Clock::now() + limit;
                }
                else if (frame->kind == ScanWire::FrameKind::scanDone)
                {
                    const auto count = ScanWire::decodeDone (frame->payload);
                    // The end must name as many types as arrived, and nothing may follow it, since
                    // the same process goes on to serve the next candidate with a new reader.
                    if (!count || *count != outcome.types.size() || reader.pendingBytes() != 0)
                        return fail (ScanFailure::garbledAnswer, "an end that does not match");
                    outcome.scanned = true;
                    // An empty but well-formed answer marks the file and keeps the process, which
                    // is still in step.
                    if (outcome.types.empty())
                        outcome.failure = ScanFailure::notAPlugin;
                    return outcome;
                }
                else
                {
                    return fail (ScanFailure::garbledAnswer, "a request from the scanner");
                }
            }
            if (reader.isBroken())
                return fail (ScanFailure::garbledAnswer, "bytes that are not our format");
        }
    }

    bool startProcess()
    {
        // A random name per process, so that scanners running side by side do not share a work
        // folder.
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("zel-plugin-scan-" + juce::Uuid().toString());
        juce::String error;
        process = ScannerProcess::start (run.settings.scanner, folder, error);
        if (process != nullptr)
            return true;

        // Not the plug-in's fault: the scan cannot go on at all.
        const std::lock_guard guard (run.lock);
        // The error tells the caller why; stopped makes the other threads end as well.
        run.error = error;
        run.stopped = true;
        return false;
    }

    SharedRun& run;
    std::unique_ptr<ScannerProcess> process;
};
} // namespace

ScanSettings ScanSettings::fromEnvironment()
{
    ScanSettings settings;
    const auto overridden = juce::SystemStats::getEnvironmentVariable ("ZEL_PLUGIN_SCANNER", {});
    settings.scanner = juce::File::isAbsolutePath (overridden) ? juce::File (overridden)
                                                               : ProgramFolder::get().getChildFile (scannerName);

    const auto limit = juce::SystemStats::getEnvironmentVariable ("ZEL_PLUGIN_SCAN_LIMIT_MS", {}).trim();
    // Seven digits at most, so the value fits an int. "0", "-5" and "10s" leave the default in
    // place.
    if (limit.isNotEmpty() && limit.length() <= 7 && limit.containsOnly ("0123456789") && limit.getIntValue() > 0)
        settings.timeLimitMs = limit.getIntValue();

    // Half the processors, held between 1 and 3: one processor gives 1, four give 2, sixteen give
    // 3.
    settings.numProcesses = juce::jlimit (1, maxProcesses, juce::SystemStats::getNumCpus() / 2);
    return settings;
}

ScanRun scanOutOfProcess (const std::vector<ScanCandidate>& candidates, const ScanSettings& settings,
                          std::function<bool()> shouldStop, ScanProgress progress)
{
    SharedRun run (candidates, settings, std::move (shouldStop), std::move (progress));

    // No more threads than candidates, but at least one: 2 candidates with 3 processes allowed
    // make 2 threads, and an empty list makes one that returns at once.
    const auto numThreads = (size_t)juce::jlimit (1, juce::jmax (1, (int)candidates.size()), settings.numProcesses);
    std::vector<std::unique_ptr<ScanThread>> scanThreads;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < numThreads; ++i)
    {
        scanThreads.push_back (std::make_unique<ScanThread> (run));
        threads.emplace_back ([t = scanThreads.back().get()] { t->work(); });
    }
    for (auto& t : threads)
        t.join();

    ScanRun result;
    result.error = run.error;
    // A stop noticed after the last candidate was read still makes the run incomplete.
    result.complete = !run.stopped && run.error.isEmpty();
    for (const auto& o : run.outcomes)
        result.complete = result.complete && o.scanned;
    result.outcomes = std::move (run.outcomes);
    return result;
}

} // namespace zel
