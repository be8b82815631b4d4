// The engine as the main window's device supervision sees it.
#pragma once

#include "EngineControl.h"
#include "SpecialAudioMgr.h"

namespace zel
{

/** The main window's view of SpecialAudioMgr (EngineControl): device arrival sets the switches
    and opens the engine's device, device loss closes it. Message thread only. */
class SpecialAudioMgrControl final : public EngineControl
{
public:
    explicit SpecialAudioMgrControl (SpecialAudioMgr& engineToControl) : engine (engineToControl) {}

    void deviceArrived() override;
    int getSurroundMode() const override;
    bool isEqEnabled() const override;
    bool hasCurrentAudioDevice() const override;
    juce::String openDeviceRetrying (std::function<void()> whenOpened) override;
    void closeAudioDevice() override;

private:
    SpecialAudioMgr& engine;
};

} // namespace zel
