#include "SettingPanel.h"

namespace zel
{

SettingPanel::SettingPanel (MyDevice* deviceGiven, juce::MessageListener* hubGiven)
    : TitledPage (44), device (deviceGiven), hub (hubGiven)
{
}

} // namespace zel
