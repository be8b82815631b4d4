/*
 * Builds the feature pages, stacks them over the same area and turns page messages into visibility
 * changes. handleMessage() maps a code to a page and its group, and showOnly() shows that page and
 * hides the others of the group. Requests from the device supervision are passed on to the pages
 * concerned. The pages are handed the device, the engine or this panel, and one page points to
 * another, so the order of building and tearing down matters.
 */
#include "RightPanel.h"
#include "base/LanguageTables.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "base/ProgramFolder.h"
#include "ui/pages/about/AboutPanel.h"
#include "ui/pages/effects/VstPanel.h"
#include "ui/pages/eq/EqAllPanel.h"
#include "ui/pages/mic/MicPanel.h"
#include "ui/pages/settings/SettingPanel.h"
#include "ui/pages/v71/V71Panel.h"
#include "ui/pages/volume/VolPanel.h"

namespace zel
{

RightPanel::RightPanel (MyDevice* d) : device (d)
{
    effectsPage = std::make_unique<VstPanel> (device, audioEngine);
    settingsPage = std::make_unique<SettingPanel> (device, this);
    aboutPage = std::make_unique<AboutPanel>();
    volumePage = std::make_unique<VolPanel> (device, audioEngine, this);
    equaliserPage = std::make_unique<EqAllPanel> (audioEngine, device);
    equaliserPage->attachCatalogue (ProgramFolder::writableFolder(), languageTables().text (57));
    surroundPage = std::make_unique<V71Panel> (audioEngine, device);
    microphonePage = std::make_unique<MicPanel> (this);
    // The effects page is built first and the microphone page last, so the two can be linked only
    // now.
    effectsPage->setReplyListener (microphonePage.get());

    // Stacking order, bottom to top.
    for (juce::Component* page :
         {(juce::Component*)volumePage.get(), (juce::Component*)surroundPage.get(),
          (juce::Component*)microphonePage.get(), (juce::Component*)equaliserPage.get(),
          (juce::Component*)effectsPage.get(), (juce::Component*)settingsPage.get(), (juce::Component*)aboutPage.get()})
        addChildComponent (page);

    // addChildComponent() does not make a page visible, so the starting page is switched on here.
    volumePage->setVisible (true);
}

// The pages go before the engine they were handed.
RightPanel::~RightPanel()
{
    // The microphone page is destroyed next, well before the effects page, which would otherwise
    // keep a pointer to a deleted listener.
    effectsPage->setReplyListener (nullptr);
    microphonePage.reset();
    surroundPage.reset();
    equaliserPage.reset();
    volumePage.reset();
    aboutPage.reset();
    settingsPage.reset();
    effectsPage.reset();
}

juce::Component& RightPanel::getPage (Page page)
{
    switch (page)
    {
    case effects:
        return *effectsPage;
    case settings:
        return *settingsPage;
    case about:
        return *aboutPage;
    case equaliser:
        return *equaliserPage;
    case surround:
        return *surroundPage;
    case microphone:
        return *microphonePage;
    // numPages is no real page; it is listed so that the switch covers the whole enum, and it
    // yields the volume page.
    case volume:
    case numPages:
        break;
    }

    return *volumePage;
}

void RightPanel::resized()
{
    // Hidden pages get their bounds too, so a page already has the right size when it is shown.
    for (auto* child : getChildren())
        child->setBounds (getLocalBounds());
}

void RightPanel::showOnly (std::initializer_list<Page> group, Page page)
{
    // The page has to belong to the group passed in; otherwise the whole group would be hidden.
    for (auto p : group)
        getPage (p).setVisible (p == page);
}

void RightPanel::handleMessage (const juce::Message& message)
{
    const auto* m = dynamic_cast<const MyMessage*> (&message);

    if (m == nullptr)
        return;

    // Each group keeps its own visible page, and group A is stacked above group B. A showVolume
    // message while the settings are open therefore changes the page underneath and leaves the
    // settings on top.
    const std::initializer_list<Page> groupA{settings, about, effects};
    const std::initializer_list<Page> groupB{volume, equaliser, surround, microphone};

    switch (m->code)
    {
    case MessageCodes::showSettings:
        showOnly (groupA, settings);
        break;
    case MessageCodes::showEffects:
        showOnly (groupA, effects);
        break;
    case MessageCodes::showAbout:
        showOnly (groupA, about);
        break;
    case MessageCodes::showVolume:
        showOnly (groupB, volume);
        break;
    case MessageCodes::showEqualiser:
        showOnly (groupB, equaliser);
        // Making a page visible does not change its size, so JUCE would not call resized() by
        // itself; the layout is run again by hand.
        equaliserPage->resized();
        break;
    case MessageCodes::showSurround:
        showOnly (groupB, surround);
        break;
    case MessageCodes::showMicrophone:
        showOnly (groupB, microphone);
        break;
    // The received message belongs to the message queue and cannot be passed on, so a new one
    // carries the name.
    case MessageCodes::effectByName:
        // The effects page checks the name when it loads the effect.
        effectsPage->getEffectListener().postMessage (new MyMessage (MessageCodes::effectByName, m->text1));
        break;
    case MessageCodes::effectsReset:
        effectsPage->reset();
        if (onEffectsReset)
            onEffectsReset();
        break;
    default:
        break;
    }
}

void RightPanel::setProductLogo (bool isOurProduct)
{
    productLogo = isOurProduct;
    volumePage->setProductLogo (isOurProduct);
}

void RightPanel::refreshAfterArrival()
{
    effectsPage->refreshMixer();
    settingsPage->refresh();
}

void RightPanel::applyMixerState (const ctl::MixerState& state)
{
    volumePage->applyMixerState (state);
}

void RightPanel::switchOffEffectsWithoutNotification()
{
    effectsPage->switchOffWithoutNotification();
}

void RightPanel::switchOffEqualiserAndSurround()
{
    // The pages' switches go off with their notification, which stores the choice too.
    equaliserPage->switchOffFromDevice();
    surroundPage->switchOffFromDevice();
}

void RightPanel::reloadTexts()
{
    for (TitledPage* page : {(TitledPage*)volumePage.get(), (TitledPage*)equaliserPage.get(),
                             (TitledPage*)surroundPage.get(), (TitledPage*)microphonePage.get()})
        page->reloadTexts();
}

} // namespace zel
