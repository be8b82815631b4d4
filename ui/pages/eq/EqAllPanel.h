// The equaliser page: the local equaliser and the online catalogue on two tabs.
#pragma once

#include "EQPageBtn.h"
#include "EqPanel.h"
#include "EqualiserModel.h"
#include "device/MyDevice.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "online/OnlineEQ.h"
#include "ui/pages/TitledPage.h"

#include <functional>
#include <memory>
#include <optional>

namespace zel
{

/** Tab 1 (text 55) shows the local EqPanel, tab 2 (text 56) the catalogue view, which is added
    with setOnlineView(); both lie at (30, 50, w - 30, h - 50). The tabs take the place of the
    page's title.

    The catalogue selects an entry by posting code 74 (first argument: the entry's index) to this
    page; the page asks the catalogue lookup for the entry's gains and applies them through
    applyCatalogueGains(). An index the lookup does not know (the catalogue was reloaded in
    between) is ignored. */
class EqAllPanel : public TitledPage, public juce::MessageListener, private juce::Button::Listener
{
public:
    /** The pointers are borrowed from the right panel and outlive the page. */
    EqAllPanel (SpecialAudioMgr& engineGiven, MyDevice* deviceGiven);

    /** The catalogue view goes first: it may run a thread that posts to this page. */
    ~EqAllPanel() override;

    void paint (juce::Graphics& g) override;

    /** The right panel lays the page out again each time it is shown (the catalogue's cells may
        have changed while it was hidden). */
    void resized() override;
    int getLayoutCount() const noexcept { return layoutCount; }

    /** Texts 55 and 56, then the local tab's (command 8001). */
    void reloadTexts() override;

    /** Code 74 from the catalogue. */
    void handleMessage (const juce::Message& message) override;

    /** The second tab's content, owned by the page from now on (a previous one is deleted). */
    void setOnlineView (std::unique_ptr<juce::Component> view);

    /** The online catalogue of `folder` (the folder the program writes into) as the second tab;
        its update from `address` (text 57; empty: none) starts at once, on its own thread. */
    void attachCatalogue (const juce::File& folder, const juce::String& address);
    juce::Component* getOnlineView() const noexcept { return onlineView.get(); }

    /** The catalogue's entries by index; nothing for an index it does not have. */
    using CatalogueLookup = std::function<std::optional<EqualiserModel::Gains> (int index)>;
    void setCatalogueLookup (CatalogueLookup lookup);

    /** Applies a catalogue entry's gains: the preset and slot toggles go off, the sliders and the
        plug-in take the gains, nothing is stored. */
    void applyCatalogueGains (const EqualiserModel::Gains& gains);

    /** Shows tab 1 (the local equaliser) or tab 2 (the catalogue). */
    void showTab (int tab);
    int getShownTab() const noexcept { return localTab.isSelected() ? 1 : 2; }

    /** The device asked the program to stop processing (code 72). */
    void switchOffFromDevice();

    EqPanel& getLocalPanel() noexcept { return local; }
    EQPageBtn& getTab (int tab) noexcept { return tab == 1 ? localTab : onlineTab; }

private:
    void buttonClicked (juce::Button* button) override;

    EQPageBtn localTab, onlineTab;
    EqPanel local;
    // Declared last so that it also goes first if the destructor's order is ever lost.
    CatalogueLookup catalogueLookup;
    std::unique_ptr<juce::Component> onlineView;
    OnlineEQ* catalogue = nullptr; // the online view, when it is the catalogue
    int layoutCount = 0;
};

} // namespace zel
