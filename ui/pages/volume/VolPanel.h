// The volume page: monitor switch, microphone gain, headphone volume and noise reduction.
#pragma once

#include "device/MyDevice.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "ui/pages/TitledPage.h"

namespace zel
{

class VolPanel : public TitledPage
{
public:
    /** The pointers are borrowed from the right panel and outlive the page. */
    VolPanel (MyDevice* deviceGiven, SpecialAudioMgr& engineGiven, juce::MessageListener* hubGiven);

private:
    MyDevice* device;
    SpecialAudioMgr* engine;
    juce::MessageListener* hub;
};

} // namespace zel
