/*
 * Forwards each call to the one engine it references and keeps no state of its own, so the answers
 * are the engine's at that moment; a device counts as current while the engine's device pointer is
 * non-null.
 */
#include "SpecialAudioMgrControl.h"

namespace zel
{

void SpecialAudioMgrControl::deviceArrived()
{
    engine.deviceArrived();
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

juce::String SpecialAudioMgrControl::openDeviceRetrying (std::function<void()> whenOpened)
{
    return engine.openDefaultDeviceRetrying (std::move (whenOpened));
}

void SpecialAudioMgrControl::closeAudioDevice()
{
    engine.closeAudioDevice();
}

} // namespace zel
