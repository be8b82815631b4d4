// The virtual 7.1 page: the surround switch and the room size.
#pragma once

#include "device/MyDevice.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "ui/pages/TitledPage.h"

namespace zel
{

class V71Panel : public TitledPage
{
public:
    /** The pointers are borrowed from the right panel and outlive the page. */
    V71Panel (SpecialAudioMgr& engineGiven, MyDevice* deviceGiven);

private:
    SpecialAudioMgr* engine;
    MyDevice* device;
};

} // namespace zel
