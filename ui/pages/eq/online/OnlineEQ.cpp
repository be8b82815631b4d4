/*
 * Shows the catalogue as a scrolling grid with a state line, and carries an update's result from
 * the background thread to the screen. startUpdate() makes the updater, whose callback posts an
 * UpdateEnded message; handleMessage() then records the report and, for a newer catalogue, posts a
 * reload. Switch messages from the cells arrive at the same handler, which passes on the record's
 * gains. The state line's text is derived from fetchState and lastReport at each paint, so a
 * repaint is enough to refresh it.
 */
#include "OnlineEQ.h"

#include "base/LanguageTables.h"
#include "base/MyMessage.h"

namespace zel
{
namespace
{
// The state line's texts. The language file has no numbers for them, so they live here, one row
// per language: no address, checking, up to date (version), updated (version), failed (reason),
// pictures skipped (count).
struct StateTexts
{
    const char* noAddress;
    const char* fetching;
    const char* upToDate;
    const char* updated;
    const char* failed;
    const char* skipped;
};

// The initialisers are positional, so each table must keep the order of StateTexts' fields.
const StateTexts englishTexts{"No catalogue address set: showing the catalogue on this computer",
                              "Checking the online catalogue\xe2\x80\xa6",
                              "Catalogue up to date (version %1)",
                              "Catalogue updated to version %1",
                              "Catalogue check failed: %1",
                              " (%1 pictures skipped)"};

const StateTexts chineseTexts{
    "\xe6\x9c\xaa\xe8\xae\xbe\xe7\xbd\xae\xe7\x9b\xae\xe5\xbd\x95\xe5\x9c\xb0\xe5\x9d\x80\xef\xbc\x9a\xe6\x98\xbe"
    "\xe7\xa4\xba\xe6\x9c\xac\xe6\x9c\xba\xe7\x9b\xae\xe5\xbd\x95",
    "\xe6\xad\xa3\xe5\x9c\xa8\xe6\xa3\x80\xe6\x9f\xa5\xe5\x9c\xa8\xe7\xba\xbf\xe7\x9b\xae\xe5\xbd\x95\xe2\x80\xa6",
    "\xe7\x9b\xae\xe5\xbd\x95\xe5\xb7\xb2\xe6\x98\xaf\xe6\x9c\x80\xe6\x96\xb0\xef\xbc\x88\xe7\x89\x88\xe6\x9c\xac "
    "%1\xef\xbc\x89",
    "\xe7\x9b\xae\xe5\xbd\x95\xe5\xb7\xb2\xe6\x9b\xb4\xe6\x96\xb0\xe5\x88\xb0\xe7\x89\x88\xe6\x9c\xac %1",
    "\xe7\x9b\xae\xe5\xbd\x95\xe6\xa3\x80\xe6\x9f\xa5\xe5\xa4\xb1\xe8\xb4\xa5\xef\xbc\x9a%1",
    "\xef\xbc\x88\xe8\xb7\xb3\xe8\xbf\x87 %1 \xe5\xbc\xa0\xe5\x9b\xbe\xe7\x89\x87\xef\xbc\x89"};

// Any active language other than English gets the Chinese row.
const StateTexts& activeTexts()
{
    return languageTables().getActiveLanguage() == LanguageTables::english ? englishTexts : chineseTexts;
}

juce::String fill (const char* text, const juce::String& value)
{
    return juce::String::fromUTF8 (text).replace ("%1", value);
}

constexpr int stateLineHeight = 24;
} // namespace

/** The updater's report, carried from its thread to the message thread. */
struct OnlineEQ::UpdateEnded : juce::Message
{
    explicit UpdateEnded (OnlineCatalogueUpdater::Report r) : report (std::move (r)) {}
    OnlineCatalogueUpdater::Report report;
};

OnlineEQ::OnlineEQ (ApplyGains apply, juce::File folderGiven)
    : applyGains (std::move (apply)), folder (std::move (folderGiven)), cellPanel (*this)
{
    // The update thread posts here; the weak reference behind every post is made once, now, on
    // the message thread, so the two threads never race to make it.
    [[maybe_unused]] const juce::WeakReference<juce::MessageListener> madeHere (this);

    // The false leaves ownership here: cellPanel is a member and must not be deleted by the
    // viewport.
    viewport.setViewedComponent (&cellPanel, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (8);
    addAndMakeVisible (viewport);
    reload();
}

OnlineEQ::~OnlineEQ()
{
    updater.reset();
}

void OnlineEQ::startUpdate (const juce::String& address)
{
    // The state never returns to notStarted, so even an empty address uses up the one pass.
    if (fetchState != FetchState::notStarted)
        return;

    if (address.trim().isEmpty())
    {
        fetchState = FetchState::noAddress;
        repaint();
        return;
    }

    // Set before the thread starts. The report comes back as a message, so it is handled after
    // this function has returned and this state cannot overwrite it.
    fetchState = FetchState::fetching;
    // The callback runs on the update thread, so it changes no member and just posts a copy of the
    // report.
    updater = std::make_unique<OnlineCatalogueUpdater> (address.trim(), catalogue.version, folder,
                                                        [this] (const OnlineCatalogueUpdater::Report& report)
                                                        { postMessage (new UpdateEnded (report)); });
    updater->startThread();
    repaint();
}

void OnlineEQ::reload()
{
    // Records and cells are replaced together, which keeps a cell's index equal to its record's.
    catalogue = readCatalogueFile (folder);
    cellPanel.rebuild (catalogue.records, folder);
}

void OnlineEQ::showReport (const OnlineCatalogueUpdater::Report& report)
{
    using Outcome = OnlineCatalogueUpdater::Outcome;
    // Kept whole because getStateText() builds its sentence from it later, perhaps in another
    // language.
    lastReport = report;
    switch (report.outcome)
    {
    case Outcome::updated:
        fetchState = FetchState::updated;
        break;
    case Outcome::upToDate:
        fetchState = FetchState::upToDate;
        break;
    case Outcome::failed:
    case Outcome::stopped:
        fetchState = FetchState::failed;
        break;
    }
    repaint();
}

juce::String OnlineEQ::getStateText() const
{
    const auto& texts = activeTexts();
    switch (fetchState)
    {
    case FetchState::notStarted:
        return {};
    case FetchState::noAddress:
        return juce::String::fromUTF8 (texts.noAddress);
    case FetchState::fetching:
        return juce::String::fromUTF8 (texts.fetching);
    case FetchState::upToDate:
        return fill (texts.upToDate, juce::String (lastReport.version));
    case FetchState::updated:
        // Version 12 with 2 pictures skipped reads "Catalogue updated to version 12 (2 pictures
        // skipped)" in English.
        return fill (texts.updated, juce::String (lastReport.version)) +
               (lastReport.picturesSkipped > 0 ? fill (texts.skipped, juce::String (lastReport.picturesSkipped))
                                               : juce::String());
    case FetchState::failed:
        return fill (texts.failed, lastReport.reason);
    }
    return {};
}

void OnlineEQ::reloadTexts()
{
    repaint();
}

void OnlineEQ::resized()
{
    // At a height of 434 the viewport covers y 10 to 410 and the state line the last 24 px; jmax
    // keeps a very low page from giving a negative height.
    viewport.setBounds (0, 10, getWidth(), juce::jmax (0, getHeight() - 10 - stateLineHeight));
}

void OnlineEQ::paint (juce::Graphics& g)
{
    const auto text = getStateText();
    if (text.isEmpty())
        return;

    // As wide as the cell panel rather than the page, so the right-aligned text ends at the
    // panel's edge.
    const juce::Rectangle<int> line (0, getHeight() - stateLineHeight, EQCellPanel::width, stateLineHeight);
    g.setColour (fetchState == FetchState::failed ? juce::Colour (0xffe0a030) : juce::Colour (0xff808080));
    g.setFont (15.0f);
    g.drawText (text, line, juce::Justification::centredRight, true);
}

void OnlineEQ::handleMessage (const juce::Message& message)
{
    if (const auto* ended = dynamic_cast<const UpdateEnded*> (&message))
    {
        // Posted rather than called, so the reload runs as a message of its own, after the new
        // state is set below.
        if (ended->report.outcome == OnlineCatalogueUpdater::Outcome::updated)
            postMessage (new MyMessage (reloadCatalogue));
        showReport (ended->report);
        return;
    }

    const auto* m = dynamic_cast<const MyMessage*> (&message);
    if (m == nullptr)
        return;

    if (m->code == reloadCatalogue)
    {
        reload();
        repaint();
    }
    else if (m->code == applyEntry)
    {
        // The list may have been reloaded, and shortened, since the cell posted this.
        const auto index = m->args[0];
        // An index equal to the record count is already out of range, and calling an empty
        // applyGains would throw.
        if (index >= 0 && (size_t)index < catalogue.records.size() && applyGains)
            applyGains (catalogue.records[(size_t)index].gains);
    }
}
} // namespace zel
