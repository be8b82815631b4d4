#include "VolPanel.h"

namespace zel
{

VolPanel::VolPanel (MyDevice* deviceGiven, SpecialAudioMgr& engineGiven, juce::MessageListener* hubGiven)
    : TitledPage (7), device (deviceGiven), engine (&engineGiven), hub (hubGiven)
{
}

} // namespace zel
