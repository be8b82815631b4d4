// The right area of the main window: the audio engine and the stack of feature pages.
#pragma once

#include "PlaceholderPage.h"
#include "device/MyDevice.h"
#include "engine/manager/SpecialAudioMgrControl.h"
#include "protocol/ControlPacket.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** Shows pages on page messages. The pages fall in two groups that switch independently:
    A (settings, about, effects) and B (volume, equaliser, virtual 7.1, microphone). */
class RightPanel : public juce::Component, public juce::MessageListener
{
public:
    /** `device` is borrowed from the main component and handed on to the pages. */
    explicit RightPanel (MyDevice* device);
    ~RightPanel() override;

    void resized() override;
    void handleMessage (const juce::Message& message) override;

    EngineControl& getEngine() noexcept { return engine; }
    SpecialAudioMgr& getAudioEngine() noexcept { return audioEngine; }

    // What the main window's device supervision asks of the pages. The placeholder pages have
    // no mixer, effects or settings controls yet, so only the switches and the flag change.
    void setProductLogo (bool isOurProduct);
    bool getProductLogo() const noexcept { return productLogo; }
    void refreshAfterArrival();
    void applyMixerState (const ctl::MixerState& state);
    void switchOffEffectsWithoutNotification();
    void switchOffEqualiserAndSurround();

    /** Command 8001: the volume, equaliser, virtual 7.1 and microphone pages reload their texts. */
    void reloadTexts();

    enum Page
    {
        effects,
        settings,
        about,
        volume,
        equaliser,
        surround,
        microphone,
        numPages
    };

    juce::Component& getPage (Page page);

private:
    // The engine comes first: the pages are handed pointers to it.
    SpecialAudioMgr audioEngine;
    SpecialAudioMgrControl engine{audioEngine};
    MyDevice* device;
    PlaceholderPage effectsPage, settingsPage, aboutPage, volumePage, equaliserPage, surroundPage, microphonePage;
    bool productLogo = false;

    void showOnly (std::initializer_list<Page> group, Page page);
};

} // namespace zel
