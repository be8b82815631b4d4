#include "EqAllPanel.h"

namespace zel
{

EqAllPanel::EqAllPanel (SpecialAudioMgr& engineGiven, MyDevice* deviceGiven)
    : TitledPage (4), engine (&engineGiven), device (deviceGiven)
{
}

void EqAllPanel::resized()
{
    ++layoutCount;
}

} // namespace zel
