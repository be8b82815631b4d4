#include "RightPanel.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"

namespace zel
{

RightPanel::RightPanel (MyDevice* d)
    : device (d), effectsPage (-1), settingsPage (44), aboutPage (46), volumePage (7), equaliserPage (4),
      surroundPage (21), microphonePage (24)
{
    // Stacking order, bottom to top.
    for (auto* page :
         {&volumePage, &surroundPage, &microphonePage, &equaliserPage, &effectsPage, &settingsPage, &aboutPage})
        addChildComponent (page);

    volumePage.setVisible (true);
}

RightPanel::~RightPanel() = default;

juce::Component& RightPanel::getPage (Page page)
{
    switch (page)
    {
    case effects:
        return effectsPage;
    case settings:
        return settingsPage;
    case about:
        return aboutPage;
    case equaliser:
        return equaliserPage;
    case surround:
        return surroundPage;
    case microphone:
        return microphonePage;
    case volume:
    case numPages:
        break;
    }

    return volumePage;
}

void RightPanel::resized()
{
    for (auto* child : getChildren())
        child->setBounds (getLocalBounds());
}

void RightPanel::showOnly (std::initializer_list<Page> group, Page page)
{
    for (auto p : group)
        getPage (p).setVisible (p == page);
}

void RightPanel::handleMessage (const juce::Message& message)
{
    const auto* m = dynamic_cast<const MyMessage*> (&message);

    if (m == nullptr)
        return;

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
        equaliserPage.resized();
        break;
    case MessageCodes::showSurround:
        showOnly (groupB, surround);
        break;
    case MessageCodes::showMicrophone:
        showOnly (groupB, microphone);
        break;
    default:
        break;
    }
}

void RightPanel::setProductLogo (bool isOurProduct)
{
    productLogo = isOurProduct;
    volumePage.repaint();
}

void RightPanel::refreshAfterArrival() {}

void RightPanel::applyMixerState (const ctl::MixerState&) {}

void RightPanel::switchOffEffectsWithoutNotification() {}

void RightPanel::switchOffEqualiserAndSurround()
{
    audioEngine.eqEnabled = false;
    audioEngine.surroundMode = 0;
}

void RightPanel::reloadTexts()
{
    for (auto* page : {&volumePage, &equaliserPage, &surroundPage, &microphonePage})
        page->reloadTexts();
}

} // namespace zel
