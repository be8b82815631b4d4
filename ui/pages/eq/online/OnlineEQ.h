// The equaliser page's second tab: the online catalogue's cells, and how its update went.
#pragma once

#include "EQCellPanel.h"
#include "OnlineCatalogue.h"
#include "OnlineCatalogueUpdater.h"

#include <functional>
#include <memory>

namespace zel
{
/** Holds the catalogue's records, shows one cell per record in a viewport at
    (0, 10, width, height - 34) and the update's state in the line below it, and owns the update
    thread.

    Messages (MyMessage, index in the first argument):
      73 otherCellsOff   a cell switched on -> the cell panel turns the others off;
      74 applyEntry      a cell switched on -> the record's gains go to `applyGains` (an index
                         a reload has made stale is ignored);
      75 reloadCatalogue the updater wrote a newer catalogue -> records and cells read again. */
class OnlineEQ : public juce::Component, public juce::MessageListener
{
public:
    static constexpr int otherCellsOff = 73, applyEntry = 74, reloadCatalogue = 75;

    using ApplyGains = std::function<void (const std::array<int, OnlineCatalogue::numBands>& gainsDb)>;

    /** `folder` holds "setting/online-eq.json" and "imgs/eq/online-eq-imgs" (the program passes
        ProgramFolder::writableFolder()). Reads the catalogue there at once. */
    OnlineEQ (ApplyGains applyGains, juce::File folder);

    /** Stops the update thread first (bounded, see OnlineCatalogueUpdater). */
    ~OnlineEQ() override;

    /** Starts the one update pass of this run against `address` (language text 57, read by the
        caller on the message thread), with the version read so far. An empty address fetches
        nothing and says so. Later calls do nothing. */
    void startUpdate (const juce::String& address);

    /** The state line's text in the active language (also on a language change). */
    void reloadTexts();

    enum class FetchState
    {
        notStarted,
        noAddress,
        fetching,
        upToDate,
        updated,
        failed
    };
    FetchState getFetchState() const noexcept { return fetchState; }
    juce::String getStateText() const;

    int getVersion() const noexcept { return catalogue.version; }
    const std::vector<CatalogueRecord>& getRecords() const noexcept { return catalogue.records; }
    EQCellPanel& getCellPanel() noexcept { return cellPanel; }
    juce::Viewport& getViewport() noexcept { return viewport; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void handleMessage (const juce::Message& message) override;

private:
    struct UpdateEnded;
    void reload();
    void showReport (const OnlineCatalogueUpdater::Report& report);

    const ApplyGains applyGains;
    const juce::File folder;
    Catalogue catalogue;
    EQCellPanel cellPanel;
    juce::Viewport viewport;

    FetchState fetchState = FetchState::notStarted;
    OnlineCatalogueUpdater::Report lastReport;

    // Last: destroyed (and so stopped) before anything its report could reach.
    std::unique_ptr<OnlineCatalogueUpdater> updater;
};
} // namespace zel
