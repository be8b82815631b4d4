// The volume page: monitor switch, microphone gain, headphone volume and noise reduction.
#pragma once

#include "device/MyDevice.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "protocol/ControlPacket.h"
#include "ui/pages/TitledPage.h"
#include "ui/pages/UnavailablePluginNote.h"
#include "ui/panels/MyToggle.h"

namespace zel
{

/** The device's levels and monitoring go to the driver on every change (the driver keeps them);
    the noise suppression switch and strength go to the engine and the settings store. */
class VolPanel : public TitledPage, public juce::Button::Listener, public juce::Slider::Listener
{
public:
    /** The pointers are borrowed from the right panel and outlive the page. */
    VolPanel (MyDevice* deviceGiven, SpecialAudioMgr& engineGiven, juce::MessageListener* hubGiven);
    ~VolPanel() override;

    void paint (juce::Graphics& g) override;
    void reloadTexts() override;

    /** The driver's mixer state at device arrival; nothing goes back to the device. */
    void applyMixerState (const ctl::MixerState& state);

    /** The product logo shows only while our own device model is connected. */
    void setProductLogo (bool isOurProduct);
    bool getProductLogo() const noexcept { return productLogo; }

    juce::ToggleButton& getMonitorSwitch() noexcept { return monitorSwitch; }
    juce::ToggleButton& getNoiseSwitch() noexcept { return noiseSwitch; }
    juce::Slider& getMicrophoneSlider() noexcept { return micSlider; }
    juce::Slider& getHeadphoneSlider() noexcept { return headphoneSlider; }
    juce::Slider& getStrengthSlider() noexcept { return strengthSlider; }

    /** Says that the noise reduction is unavailable, and why, after a failed load of its plug-in. */
    const juce::Label& getNoiseUnavailableNote() const noexcept { return noiseUnavailableNote; }

    /** The last strength handed to the noise reducer (the slider is limited to 1..100, the
        strength is not: a stored 0 applies 0). */
    float getAppliedStrength() const noexcept { return appliedStrength; }

    static constexpr juce::Point<int> logoPosition{520, 200};

    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;
    void sliderDragStarted (juce::Slider* slider) override;
    void sliderDragEnded (juce::Slider* slider) override;

private:
    MyDevice* device;
    SpecialAudioMgr* engine;
    juce::MessageListener* hub;

    MyToggle monitorSwitch, noiseSwitch;
    juce::Slider micSlider, headphoneSlider, strengthSlider;
    juce::Label micLabel, headphoneLabel, strengthLabel;
    UnavailablePluginNote noiseUnavailableNote{UnavailablePluginNote::noiseReductionText};
    juce::Image logo;
    bool productLogo = false;
    bool strengthDragging = false;
    float appliedStrength = 100.0f;

    void applyStoredNoiseSettings();
    void applyStrength (float percent);
    void storeStrength();
    void send (const ctl::SettingsPacket& packet);
};

} // namespace zel
