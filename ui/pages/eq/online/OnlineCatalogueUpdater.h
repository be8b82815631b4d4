// The one pass, per program start, that brings the online equaliser catalogue up to date.
#pragma once

#include "base/WebFetcher.h"

#include <functional>

namespace zel
{
/** The thread "update eq thread": fetches the catalogue at the address; when its "ver" is
    greater than the version shown, fetches each entry's picture into imgs/eq/online-eq-imgs
    (skipping any that fails the fetch policy, the name rule or the picture limits), then replaces
    setting/online-eq.json atomically with the fetched bytes and one zero byte, and reports.
    Nothing is written unless the fetched document is a valid catalogue; pictures come first so
    a catalogue on disk never names pictures still to come.

    The address and version are taken on the message thread when the updater is made; the thread
    reads nothing the message thread may change. */
class OnlineCatalogueUpdater : public juce::Thread
{
public:
    enum class Outcome
    {
        updated,  // a newer catalogue was written; the page reloads it
        upToDate, // the fetched catalogue is not newer; nothing was written
        failed,   // nothing was written; see reason
        stopped   // told to end before it finished; nothing after that point was written
    };

    struct Report
    {
        Outcome outcome = Outcome::failed;
        juce::String reason; // why it failed
        int version = 0;     // of the fetched catalogue, when it was read
        int picturesSkipped = 0;
    };

    /** Called once, on the update thread, as the pass ends (also when it was stopped). */
    using Finished = std::function<void (const Report&)>;

    /** `folder` holds "setting" and "imgs/eq/online-eq-imgs" (ProgramFolder::writableFolder()). */
    OnlineCatalogueUpdater (juce::String address, int currentVersion, juce::File folder, Finished onFinished);

    /** Stops the pass, waiting at most stopTimeoutMs: a fetch in progress, even from a stalled
        server, is cancelled at once. */
    ~OnlineCatalogueUpdater() override;

    static constexpr int stopTimeoutMs = 5000;

    /** What the pass does, on the calling thread (run() calls it); for tests. */
    Report update();

private:
    void run() override;

    const juce::String address;
    const int currentVersion;
    const juce::File folder;
    const Finished onFinished;
    WebFetcher fetcher;
};
} // namespace zel
