// The right area of the main window: the audio engine and the stack of feature pages.
#pragma once

#include "device/MyDevice.h"
#include "engine/manager/SpecialAudioMgrControl.h"
#include "protocol/ControlPacket.h"
#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace zel
{

class AboutPanel;
class EqAllPanel;
class MicPanel;
class SettingPanel;
class V71Panel;
class VolPanel;
class VstPanel;

/** Shows pages on page messages. The pages fall in two groups that switch independently:
    A (settings, about, effects) and B (volume, equaliser, virtual 7.1, microphone). */
class RightPanel : public juce::Component, public juce::MessageListener
{
public:
    /** `device` is borrowed from the main component and handed on to the pages. The pages post
        their messages (effect requests, effects reset) to this panel. */
    explicit RightPanel (MyDevice* device);
    ~RightPanel() override;

    void resized() override;
    void handleMessage (const juce::Message& message) override;

    EngineControl& getEngine() noexcept { return engine; }

    /** Runs after code 67 has reset the effects (the settings page changed the rate or the ASIO
        buffer and the driver rebuilds its stream): the main window reopens the engine there. */
    std::function<void()> onEffectsReset;
    SpecialAudioMgr& getAudioEngine() noexcept { return audioEngine; }

    // What the main window's device supervision asks of the pages: the volume page shows the
    // driver's mixer state and the product logo.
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
    VstPanel& getEffectsPage() noexcept { return *effectsPage; }
    EqAllPanel& getEqualiserPage() noexcept { return *equaliserPage; }
    VolPanel& getVolumePage() noexcept { return *volumePage; }

private:
    // The engine comes first: the pages are handed pointers to it.
    SpecialAudioMgr audioEngine;
    SpecialAudioMgrControl engine{audioEngine};
    MyDevice* device;
    // Constructed in this order; stacked (bottom to top) volume, virtual 7.1, microphone,
    // equaliser, effects, settings, about.
    std::unique_ptr<VstPanel> effectsPage;
    std::unique_ptr<SettingPanel> settingsPage;
    std::unique_ptr<AboutPanel> aboutPage;
    std::unique_ptr<VolPanel> volumePage;
    std::unique_ptr<EqAllPanel> equaliserPage;
    std::unique_ptr<V71Panel> surroundPage;
    std::unique_ptr<MicPanel> microphonePage;
    bool productLogo = false;

    void showOnly (std::initializer_list<Page> group, Page page);
};

} // namespace zel
