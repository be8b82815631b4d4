#include "V71Panel.h"

namespace zel
{

V71Panel::V71Panel (SpecialAudioMgr& engineGiven, MyDevice* deviceGiven)
    : TitledPage (21), engine (&engineGiven), device (deviceGiven)
{
}

} // namespace zel
