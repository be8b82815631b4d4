// The effects page: the effect engine switch, the device's mixer, the listening modes, the
// input level meter and the microphone's effect presets.
#pragma once

#include "device/MyDevice.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "protocol/ControlPacket.h"
#include "ui/pages/effects/EQPluginWindow.h"
#include "ui/pages/effects/EffectList.h"
#include "ui/pages/effects/EngineToggle.h"
#include "ui/pages/effects/LevelMeter.h"
#include "ui/pages/effects/VolSliderLook.h"
#include "ui/panels/MyToggle.h"

#include <array>
#include <memory>

namespace zel
{

class MainHostWindow;

/** Controls the effect engine whether it is shown or not.

    Effect requests (code 3 with a preset address, from the preset browser and, through the right
    panel, from the microphone page) are shown as pending and passed to the graph host, which
    loads the preset and answers with code 45 (loaded, or a new or saved graph) or
    effectLoadFailed, each with the name; only then does the label call the effect current. While
    no graph host is set, the latest request waits for one.

    The engine switch shows whether the engine has its device: it follows the engine's change
    messages as well as the user's clicks. */
class VstPanel : public juce::Component,
                 public juce::Button::Listener,
                 public juce::Slider::Listener,
                 public juce::MessageListener,
                 private juce::Timer,
                 private juce::ChangeListener
{
public:
    /** Whether the page makes its own graph host (the program's case) or waits for one. */
    enum class GraphHost
    {
        own,
        none
    };

    /** The pointers are borrowed from the right panel and outlive the page. `effectFolder` is
        the preset tree the browser shows (by default the program's writable "effect"); the page's
        own graph host works in the folder that holds it (its "vst" and "setting"). */
    VstPanel (MyDevice* deviceGiven, SpecialAudioMgr& engineGiven, juce::File effectFolder = {},
              GraphHost graphHostChoice = GraphHost::own);
    ~VstPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void handleMessage (const juce::Message& message) override;
    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;

    /** Where the right panel posts effect requests: the page itself unless another listener is
        set. */
    juce::MessageListener& getEffectListener() noexcept { return effectListener != nullptr ? *effectListener : *this; }
    void setEffectListener (juce::MessageListener* listener) noexcept { effectListener = listener; }

    /** The listener that loads effect presets (code 3) and reports back (45, effectLoadFailed);
        borrowed, nullptr for none. A request that found no host is passed on when one is set. */
    void setGraphHost (juce::MessageListener* host);

    /** Where the host's replies (45, effectLoadFailed) go on to, as they came (the microphone
        page); borrowed, nullptr for none. */
    void setReplyListener (juce::MessageListener* listener) noexcept { replyListener = listener; }

    /** Effects reset after a rate or buffer change: the engine switch goes off without
        notification and the engine closes its device. Reopening is the caller's part. */
    void reset();

    /** Device lost: the engine, monitor and ducking switches go off without notification. */
    void switchOffWithoutNotification();

    /** Reads the device's mixer state into the switches and knobs (device open only). */
    void refreshMixer();

    /** The last effect requested (code 3), and how many resets there have been. */
    const juce::String& getRequestedEffect() const noexcept { return requestedEffect; }
    int getResetCount() const noexcept { return resetCount; }

    enum Knob
    {
        mainPlayback,
        accompaniment,
        microphone,
        monitorTotal,
        recordingTotal,
        numKnobs
    };

    enum Mode
    {
        plain,
        surround,
        headphoneEq,
        numModes
    };

    juce::ToggleButton& getEngineSwitch() noexcept { return engineSwitch; }
    juce::ToggleButton& getMonitorSwitch() noexcept { return monitorSwitch; }
    juce::ToggleButton& getDuckingSwitch() noexcept { return duckingSwitch; }
    juce::ToggleButton& getMusicProcessingSwitch() noexcept { return musicSwitch; }
    juce::Slider& getKnob (Knob knob) noexcept { return knobs[(size_t)knob]; }
    juce::ToggleButton& getModeButton (Mode mode) noexcept { return modeButtons[(size_t)mode]; }
    juce::Button& getCustomEqButton() noexcept { return customEqButton; }
    juce::String getEffectLabelText() const { return effectLabel.getText(); }
    const LevelMeter& getLevelMeter() const noexcept { return levelMeter; }
    effect_list& getPresetBrowser() noexcept { return presetBrowser; }
    /** The graph host the page made, laid out but never shown; nullptr with GraphHost::none. */
    MainHostWindow* getOwnGraphHost() noexcept { return ownGraphHost.get(); }
    /** The equaliser window, nullptr before the first custom-EQ click. */
    EQPluginWindow* getEqWindow() noexcept { return eqWindow.get(); }

    /** Label texts: the current effect, and the marks for a request being loaded and one that
        failed to load. */
    static juce::String currentEffectText (const juce::String& name);
    static juce::String pendingEffectText (const juce::String& name);
    static juce::String failedEffectText (const juce::String& name);

    /** The device volume selector ('9') of each knob. */
    static constexpr std::array<int32_t, numKnobs> knobSelectors{
        ctl::VolumePlay12, ctl::VolumePlay34, ctl::VolumeRecMain, ctl::VolumePlayMain, ctl::VolumeRec12};

private:
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    bool deviceIsOpen() const;
    int send (const ctl::SettingsPacket& packet, ctl::SettingsPacket* reply = nullptr);
    void engineSwitchClicked();
    void modeButtonClicked (Mode mode);
    void showWarning (const juce::String& text);
    void requestEffect (const juce::String& name);
    void showEngineState();

    MyDevice* device;
    SpecialAudioMgr* engine;
    juce::MessageListener* effectListener = nullptr;
    juce::MessageListener* graphHost = nullptr;
    juce::String requestedEffect;
    juce::MessageListener* replyListener = nullptr;
    juce::String effectWaitingForHost;
    int resetCount = 0;

    EngineToggle engineSwitch;
    LevelMeter levelMeter;
    MyToggle monitorSwitch, shareMusicSwitch, removeVocalsSwitch, duckingSwitch, musicSwitch;
    std::array<juce::Label, numKnobs> knobLabels;
    std::array<juce::Slider, numKnobs> knobs;
    juce::TextButton customEqButton;
    VolSliderLook knobLook;
    juce::Label effectLabel;
    effect_list presetBrowser;
    juce::GroupComponent microphoneGroup, listeningGroup;
    std::array<juce::ToggleButton, numModes> modeButtons;
    juce::ImageComponent wavePicture, surroundPicture;
    std::array<juce::Slider, 8> channelSliders;
    juce::ToggleButton footstepsSwitch, bassSwitch;
    std::unique_ptr<EQPluginWindow> eqWindow;
    std::unique_ptr<MainHostWindow> ownGraphHost;
};

} // namespace zel
