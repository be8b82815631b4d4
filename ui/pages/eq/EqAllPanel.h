// The equaliser page: the local presets and the online catalogue on two tabs.
#pragma once

#include "device/MyDevice.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "ui/pages/TitledPage.h"

namespace zel
{

class EqAllPanel : public TitledPage
{
public:
    /** The pointers are borrowed from the right panel and outlive the page. */
    EqAllPanel (SpecialAudioMgr& engineGiven, MyDevice* deviceGiven);

    /** The right panel lays the page out again each time it is shown (the catalogue's cells may
        have changed while it was hidden). */
    void resized() override;
    int getLayoutCount() const noexcept { return layoutCount; }

private:
    SpecialAudioMgr* engine;
    MyDevice* device;
    int layoutCount = 0;
};

} // namespace zel
