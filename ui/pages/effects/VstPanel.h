// The effects page: the microphone's effect graph and its presets.
#pragma once

#include "device/MyDevice.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "ui/pages/TitledPage.h"

namespace zel
{

/** Takes the effect requests the right panel passes on (code 3 with "category/name") through
    its effect listener, and the effects reset (code 67). */
class VstPanel : public TitledPage, private juce::MessageListener
{
public:
    /** The pointers are borrowed from the right panel and outlive the page. */
    VstPanel (MyDevice* deviceGiven, SpecialAudioMgr& engineGiven);

    /** Where effect requests go: the page itself unless another listener is set. */
    juce::MessageListener& getEffectListener() noexcept { return effectListener != nullptr ? *effectListener : *this; }
    void setEffectListener (juce::MessageListener* listener) noexcept { effectListener = listener; }

    /** The effects reset: the requested effect is forgotten. */
    void reset();

    const juce::String& getRequestedEffect() const noexcept { return requestedEffect; }
    int getResetCount() const noexcept { return resetCount; }

private:
    MyDevice* device;
    SpecialAudioMgr* engine;
    juce::MessageListener* effectListener = nullptr;
    juce::String requestedEffect;
    int resetCount = 0;

    void handleMessage (const juce::Message& message) override;
};

} // namespace zel
