#include "SettingPanel.h"

namespace zel
{

SettingPanel::SettingPanel (MyDevice* deviceGiven, juce::MessageListener* hubGiven)
    : TitledPage (44, Background::filled), device (deviceGiven), hub (hubGiven)
{
}

} // namespace zel
