#include "SpecialAudioMgrControl.h"

void SpecialAudioMgrControl::setPlaybackEnabled (bool shouldBeEnabled)
{
    engine.playbackEnabled = shouldBeEnabled;
}

void SpecialAudioMgrControl::setSurroundMode (int mode)
{
    if (mode == arrivalMode)
        mode |= engine.surroundMode.load() & 1;

    engine.surroundMode = mode;
}

int SpecialAudioMgrControl::getSurroundMode() const
{
    return engine.surroundMode.load();
}

bool SpecialAudioMgrControl::isEqEnabled() const
{
    return engine.eqEnabled.load();
}

bool SpecialAudioMgrControl::hasCurrentAudioDevice() const
{
    return engine.getCurrentAudioDevice() != nullptr;
}

juce::String SpecialAudioMgrControl::initialiseDefaultDevice (int numInputChannels, int numOutputChannels)
{
    return engine.initialise (numInputChannels, numOutputChannels, nullptr, true);
}

void SpecialAudioMgrControl::closeAudioDevice()
{
    engine.closeAudioDevice();
}
