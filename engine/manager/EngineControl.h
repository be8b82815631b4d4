// What the main window's device supervision asks of the audio engine.
#pragma once

#include <functional>
#include <juce_core/juce_core.h>

namespace zel
{

/** The engine's switches and device operations used when the device arrives and goes. Called on
    the message thread only. */
class EngineControl
{
public:
    virtual ~EngineControl() = default;

    /** The device has arrived: the playback path runs; surround keeps what the pages chose. */
    virtual void deviceArrived() = 0;

    virtual int getSurroundMode() const = 0;
    virtual bool isEqEnabled() const = 0;

    /** True while the engine has an open audio device. */
    virtual bool hasCurrentAudioDevice() const = 0;

    /** Opens the engine's device with no saved state and, while that fails, keeps trying again
        until it opens or closeAudioDevice() is called; `whenOpened` runs on the message thread
        when a later try opens it. Returns the first try's error text, empty on success. */
    virtual juce::String openDeviceRetrying (std::function<void()> whenOpened) = 0;

    /** Closes the engine's device and stops trying to open it. */
    virtual void closeAudioDevice() = 0;
};

} // namespace zel
