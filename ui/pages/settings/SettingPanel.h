// The settings page of the right panel (the settings window opens from the top panel).
#pragma once

#include "device/MyDevice.h"
#include "ui/pages/TitledPage.h"

namespace zel
{

class SettingPanel : public TitledPage
{
public:
    /** The pointers are borrowed from the right panel and outlive the page. */
    SettingPanel (MyDevice* deviceGiven, juce::MessageListener* hubGiven);

private:
    MyDevice* device;
    juce::MessageListener* hub;
};

} // namespace zel
