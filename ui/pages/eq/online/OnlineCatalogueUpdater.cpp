/*
 * Runs one download pass on its own thread: run() calls update() and hands its report to the
 * callback. update() fetches and parses the document, compares versions, stores the pictures and
 * last replaces the catalogue file, so an early return leaves the old catalogue in place. The
 * destructor ends a running pass through the shared fetcher.
 */
#include "OnlineCatalogueUpdater.h"

#include "OnlineCatalogue.h"
#include "base/AtomicFile.h"
#include "base/SafeNames.h"

namespace zel
{
namespace
{
using Outcome = OnlineCatalogueUpdater::Outcome;

OnlineCatalogueUpdater::Report ended (Outcome outcome, juce::String reason = {})
{
    OnlineCatalogueUpdater::Report report;
    report.outcome = outcome;
    report.reason = std::move (reason);
    return report;
}

// Keeps a cancelled fetch apart from a real failure, since the two are reported as different
// outcomes.
OnlineCatalogueUpdater::Report fetchFailed (const WebFetchResult& result)
{
    return ended (result.outcome == WebFetchResult::Outcome::stopped ? Outcome::stopped : Outcome::failed,
                  result.reason);
}
} // namespace

OnlineCatalogueUpdater::OnlineCatalogueUpdater (juce::String addressGiven, int versionShown, juce::File folderGiven,
                                                Finished finished)
    : juce::Thread ("update eq thread"), address (std::move (addressGiven)), currentVersion (versionShown),
      folder (std::move (folderGiven)), onFinished (std::move (finished))
{
}

OnlineCatalogueUpdater::~OnlineCatalogueUpdater()
{
    // The fetch is cancelled first; otherwise stopThread() could spend its timeout waiting on a
    // thread blocked in the network.
    fetcher.stop();
    stopThread (stopTimeoutMs);
}

void OnlineCatalogueUpdater::run()
{
    const auto report = update();
    if (onFinished)
        onFinished (report);
}

OnlineCatalogueUpdater::Report OnlineCatalogueUpdater::update()
{
    const auto document = fetcher.fetch (address, OnlineCatalogue::maxDocumentBytes);
    if (!document.ok())
        return fetchFailed (document);

    juce::String whyNot;
    const auto catalogue = parseCatalogue (document.bytes.getData(), document.bytes.getSize(), &whyNot);
    if (!catalogue)
        return ended (Outcome::failed, "the catalogue is " + whyNot);

    auto report = ended (Outcome::upToDate);
    report.version = catalogue->version;
    // An equal version counts as up to date: shown 7 and fetched 7 returns here, before any folder
    // or file is touched.
    if (catalogue->version <= currentVersion)
        return report;

    // A read-only folder fails each write below quietly; the catalogue on disk then stays.
    const auto pictures = folder.getChildFile (OnlineCatalogue::pictureFolderPath);
    pictures.createDirectory();

    for (const auto& record : catalogue->records)
    {
        if (record.pictureAddress.isEmpty())
            continue;
        const auto target = safeChildOf (pictures, record.pictureName);
        // recordOf() leaves the name empty when the address gives no acceptable one; the picture
        // is then counted and the pass goes on.
        if (record.pictureName.isEmpty() || !target)
        {
            ++report.picturesSkipped;
            continue;
        }

        const auto picture = fetcher.fetch (record.pictureAddress, OnlineCatalogue::maxPictureBytes);
        // A stop ends the whole pass, while any other failure costs just this picture.
        if (picture.outcome == WebFetchResult::Outcome::stopped)
            return fetchFailed (picture);

        if (!picture.ok() || !isAcceptablePicture (picture.bytes.getData(), picture.bytes.getSize()) ||
            replaceFileAtomically (*target, picture.bytes).failed())
            ++report.picturesSkipped;
    }

    // Catches a stop that came after the last fetch, before the catalogue is replaced.
    if (threadShouldExit())
        return ended (Outcome::stopped, "stopped");

    const auto file = folder.getChildFile (OnlineCatalogue::documentPath);
    file.getParentDirectory().createDirectory();
    auto stored = document.bytes;
    stored.append ("", 1);
    if (const auto written = replaceFileAtomically (file, stored); written.failed())
    {
        report.outcome = Outcome::failed;
        report.reason = "cannot write the catalogue: " + written.getErrorMessage();
        return report;
    }

    report.outcome = Outcome::updated;
    return report;
}
} // namespace zel
