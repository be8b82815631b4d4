#include "VstPanel.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"

namespace zel
{

// The page has no language text of its own: its title is the same in both languages.
VstPanel::VstPanel (MyDevice* deviceGiven, SpecialAudioMgr& engineGiven)
    : TitledPage (juce::String ("VST"), Background::filled), device (deviceGiven), engine (&engineGiven)
{
}

void VstPanel::reset()
{
    ++resetCount;
    requestedEffect.clear();
}

void VstPanel::handleMessage (const juce::Message& message)
{
    if (const auto* m = dynamic_cast<const MyMessage*> (&message);
        m != nullptr && m->code == MessageCodes::effectByName)
        requestedEffect = m->text1;
}

} // namespace zel
