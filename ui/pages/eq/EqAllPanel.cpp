/*
 * Switches between a local equaliser and an online view, and passes gains chosen in the catalogue
 * to the local one. They arrive through the callback given to OnlineEQ or as a message whose entry
 * number the lookup turns into gains; both ways end in applyCatalogueGains(). onlineView owns the
 * second tab's component, while catalogue is a plain pointer to that same object and is set only
 * by attachCatalogue().
 */
#include "EqAllPanel.h"
#include "base/LanguageTables.h"
#include "base/MyMessage.h"

namespace zel
{

namespace
{
constexpr int applyCatalogueEntry = 74;
}

EqAllPanel::EqAllPanel (SpecialAudioMgr& engineGiven, MyDevice* deviceGiven)
    : TitledPage (4), local (deviceGiven, engineGiven)
{
    for (auto* tab : {&localTab, &onlineTab})
    {
        tab->addListener (this);
        addAndMakeVisible (tab);
    }

    addAndMakeVisible (local);
    reloadTexts();
    showTab (1);
}

EqAllPanel::~EqAllPanel()
{
    // The catalogue view stops its update thread when it is deleted; that thread posts to this
    // page, so it must end while every other member is still whole.
    catalogue = nullptr;
    onlineView.reset();
    catalogueLookup = nullptr;

    for (auto* tab : {&localTab, &onlineTab})
        tab->removeListener (this);
}

void EqAllPanel::paint (juce::Graphics&)
{
    // The tabs stand where other pages draw their title.
}

void EqAllPanel::resized()
{
    ++layoutCount;
    localTab.setBounds (30, 20, 140, 30);
    onlineTab.setBounds (170, 20, 140, 30);

    const juce::Rectangle<int> content (30, 50, getWidth() - 30, getHeight() - 50);
    local.setBounds (content);
    if (onlineView != nullptr)
        onlineView->setBounds (content);
}

void EqAllPanel::reloadTexts()
{
    TitledPage::reloadTexts();
    localTab.setButtonText (langText (55));
    onlineTab.setButtonText (langText (56));
    local.reloadTexts();
    if (catalogue != nullptr)
        catalogue->reloadTexts();
}

void EqAllPanel::attachCatalogue (const juce::File& folder, const juce::String& address)
{
    auto view = std::make_unique<OnlineEQ> (
        [this] (const EqualiserModel::Gains& gains) { applyCatalogueGains (gains); }, folder);
    auto* created = view.get();
    setOnlineView (std::move (view));
    // Must follow setOnlineView(), which clears this pointer. The update starts last, when the
    // view is already in place.
    catalogue = created;
    catalogue->startUpdate (address);
}

void EqAllPanel::handleMessage (const juce::Message& message)
{
    const auto* m = dynamic_cast<const MyMessage*> (&message);
    if (m == nullptr || m->code != applyCatalogueEntry || !catalogueLookup)
        return;

    // An entry for which the lookup yields no gains changes nothing.
    if (const auto gains = catalogueLookup (m->args[0]))
        applyCatalogueGains (*gains);
}

void EqAllPanel::setOnlineView (std::unique_ptr<juce::Component> view)
{
    if (onlineView != nullptr)
        removeChildComponent (onlineView.get());

    // Cleared before the assignment below deletes the old view, which it may point to.
    catalogue = nullptr;
    onlineView = std::move (view);

    if (onlineView != nullptr)
    {
        addChildComponent (*onlineView);
        // A view attached while the local tab is showing stays hidden until showTab (2).
        onlineView->setVisible (getShownTab() == 2);
    }

    // The page's size has not changed, so the new view gets its bounds only through this call.
    resized();
}

void EqAllPanel::setCatalogueLookup (CatalogueLookup lookup)
{
    catalogueLookup = std::move (lookup);
}

void EqAllPanel::applyCatalogueGains (const EqualiserModel::Gains& gains)
{
    local.applyCatalogueGains (gains);
}

void EqAllPanel::showTab (int tab)
{
    localTab.setSelected (tab == 1);
    onlineTab.setSelected (tab != 1);
    local.setVisible (tab == 1);
    if (onlineView != nullptr)
        onlineView->setVisible (tab != 1);
}

void EqAllPanel::switchOffFromDevice()
{
    local.switchOffFromDevice();
}

void EqAllPanel::buttonClicked (juce::Button* button)
{
    if (button == &localTab)
        showTab (1);
    else if (button == &onlineTab)
        showTab (2);
}

} // namespace zel
