// The engine as the main window's device supervision sees it.
#pragma once

#include "SpecialAudioMgr.h"
#include "app/EngineControl.h"

/** The main window's view of SpecialAudioMgr (EngineControl): device arrival sets the switches
    and opens the engine's device, device loss closes it. Message thread only. */
class SpecialAudioMgrControl final : public EngineControl
{
public:
    explicit SpecialAudioMgrControl (SpecialAudioMgr& engineToControl) : engine (engineToControl) {}

    void setPlaybackEnabled (bool shouldBeEnabled) override;

    /** Mode 2 is what device arrival asks for: it keeps bit 0 (virtual 7.1 on or off) as the
        user chose it on the 7.1 page, so arrival never switches surround off while the page
        shows it on. Every other mode is set as given (0 switches surround off). */
    void setSurroundMode (int mode) override;

    int getSurroundMode() const override;
    bool isEqEnabled() const override;
    bool hasCurrentAudioDevice() const override;
    juce::String initialiseDefaultDevice (int numInputChannels, int numOutputChannels) override;
    void closeAudioDevice() override;

private:
    static constexpr int arrivalMode = 2;
    SpecialAudioMgr& engine;
};
