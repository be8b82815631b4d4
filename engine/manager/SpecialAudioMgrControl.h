// The engine as the main window's device supervision sees it.
#pragma once

#include "SpecialAudioMgr.h"
#include "app/EngineControl.h"

/** The device supervision's view of SpecialAudioMgr: device arrival sets the switches and opens
    the engine's device, device loss closes it. Message thread only. */
class SpecialAudioMgrControl final : public EngineControl
{
public:
    explicit SpecialAudioMgrControl (SpecialAudioMgr& engineToControl) : engine (engineToControl) {}

    void setPlaybackEnabled (bool shouldBeEnabled) override;

    /** Device arrival asks for mode 2. Its bit 0 (virtual 7.1 on or off) stays as the user chose
        it on the 7.1 page: arrival must not switch surround off while the page shows it on. */
    void setSurroundMode (int mode) override;

    int getSurroundMode() const override;
    bool isEqEnabled() const override;
    bool hasCurrentAudioDevice() const override;
    juce::String initialiseDefaultDevice (int numInputChannels, int numOutputChannels) override;
    void closeAudioDevice() override;

private:
    SpecialAudioMgr& engine;
};
