// What the main window's device supervision asks of the audio engine.
#pragma once

#include <juce_core/juce_core.h>

/** The engine's switches and device operations used when the device arrives and goes. Called on
    the message thread only. */
class EngineControl
{
public:
    virtual ~EngineControl() = default;

    virtual void setPlaybackEnabled (bool shouldBeEnabled) = 0;
    virtual void setSurroundMode (int mode) = 0;
    virtual int getSurroundMode() const = 0;
    virtual bool isEqEnabled() const = 0;

    /** True while the engine has an open audio device. */
    virtual bool hasCurrentAudioDevice() const = 0;

    /** Opens the engine's device with no saved state; returns an error text, empty on success. */
    virtual juce::String initialiseDefaultDevice (int numInputChannels, int numOutputChannels) = 0;

    virtual void closeAudioDevice() = 0;
};
