// The engine's switches as the main window sees them, until the audio engine is built in.
#pragma once

#include "app/EngineControl.h"

/** Keeps the switches and an "open" flag; opens and closes nothing. */
class EngineStandIn : public EngineControl
{
public:
    void setPlaybackEnabled (bool shouldBeEnabled) override { playbackEnabled = shouldBeEnabled; }
    void setSurroundMode (int mode) override { surroundMode = mode; }
    int getSurroundMode() const override { return surroundMode; }
    bool isEqEnabled() const override { return eqEnabled; }
    bool hasCurrentAudioDevice() const override { return deviceOpen; }

    juce::String initialiseDefaultDevice (int, int) override
    {
        deviceOpen = true;
        return {};
    }

    void closeAudioDevice() override { deviceOpen = false; }

    bool playbackEnabled = false;
    int surroundMode = 0;
    bool eqEnabled = false;

private:
    bool deviceOpen = false;
};
