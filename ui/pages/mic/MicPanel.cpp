#include "MicPanel.h"

namespace zel
{

MicPanel::MicPanel (juce::MessageListener* hubGiven) : TitledPage (24), hub (hubGiven) {}

} // namespace zel
