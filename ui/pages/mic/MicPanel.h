// The microphone page: plain voice, singing effects and voice changers.
#pragma once

#include "ui/pages/TitledPage.h"

namespace zel
{

class MicPanel : public TitledPage
{
public:
    /** The pointers are borrowed from the right panel and outlive the page. */
    MicPanel (juce::MessageListener* hubGiven);

private:
    juce::MessageListener* hub;
};

} // namespace zel
