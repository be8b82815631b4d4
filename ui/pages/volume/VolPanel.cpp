/*
 * Connects the volume page's controls to two destinations. The monitor switch and the two level
 * sliders build a settings packet on each change and hand it to send(), which passes it to the
 * device; the noise switch and the strength slider act on the noise reduction and go to the
 * settings store. Values from outside, meaning the stored choices and the driver's mixer state,
 * are set without notification so that they do not come back through the listener methods. The
 * strengthDragging flag ties the slider callbacks together: during a drag each change is applied
 * at once, but storing waits for the end.
 */
#include "VolPanel.h"
#include "base/LanguageTables.h"
#include "base/ProgramFolder.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "engine/plugins/NoiseReductionAmount.h"

namespace zel
{

namespace
{
void styleSlider (juce::Slider& slider, double minimum, double interval)
{
    slider.setSliderStyle (juce::Slider::LinearVertical);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 30, 20);
    slider.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff808080));
    slider.setColour (juce::Slider::thumbColourId, juce::Colour (0xffcbfa03));
    slider.setColour (juce::Slider::trackColourId, juce::Colour (0xffcbfa03));
    // The range has to come before the value: a JUCE slider limits a new value to its current
    // range, and the default range ends at 10.
    slider.setRange (minimum, 100.0, interval);
    slider.setValue (100.0, juce::dontSendNotification);
}
} // namespace

VolPanel::VolPanel (MyDevice* deviceGiven, SpecialAudioMgr& engineGiven, juce::MessageListener* hubGiven)
    : TitledPage (7), device (deviceGiven), engine (&engineGiven), hub (hubGiven),
      logo (ProgramFolder::loadImage ("imgs/vols/tamblor.png"))
{
    addAndMakeVisible (monitorSwitch);
    monitorSwitch.setBounds (34, 60, 200, 26);
    monitorSwitch.addListener (this);

    // Each slider sits 150 pixels right of the previous one, its label 30 pixels above it.
    int x = 40;
    for (auto [slider, label] : {std::pair{&micSlider, &micLabel}, std::pair{&headphoneSlider, &headphoneLabel},
                                 std::pair{&strengthSlider, &strengthLabel}})
    {
        // Strength runs from 1 to 100 in steps of 1, the two levels from 0 to 100 in steps of 2.
        styleSlider (*slider, slider == &strengthSlider ? 1.0 : 0.0, slider == &strengthSlider ? 1.0 : 2.0);
        slider->setBounds (x, 160, 30, 400);
        slider->addListener (this);
        addAndMakeVisible (slider);

        // Wider than the slider's 60 so that the longer English labels are not cut short; the
        // next slider starts 150 pixels further on.
        label->setBounds (x, 130, 140, 20);
        label->setColour (juce::Label::textColourId, juce::Colours::white);
        addAndMakeVisible (label);
        // 30 is the slider's width and 150 the gap, so the left edges fall at 40, 220 and 400.
        x += 30 + 150;
    }

    addAndMakeVisible (noiseSwitch);
    // Relies on the bounds set in the loop above: 400 - 10 and 560 + 10 put the switch at (390,
    // 570). 60 by 26 is the toggle's picture alone, as this switch has no text.
    noiseSwitch.setBounds (strengthSlider.getX() - 10, strengthSlider.getBottom() + 10, 60, 26);
    noiseSwitch.addListener (this);

    // Between the monitor switch and the slider labels: two lines for the reason and the file.
    noiseUnavailableNote.setBounds (34, 88, 780, 40);
    noiseUnavailableNote.show (componentPluginsLoad().noiseReducer);
    // addChildComponent() leaves the visible flag as it stands, where addAndMakeVisible() would
    // turn the note on in every case.
    addChildComponent (noiseUnavailableNote);

    // The fallback: if applyStoredNoiseSettings() finds no readable strength it returns early and
    // this 100 stays in force.
    applyStrength (100.0f);
    reloadTexts();
    applyStoredNoiseSettings();
}

VolPanel::~VolPanel() = default;

void VolPanel::reloadTexts()
{
    TitledPage::reloadTexts();
    monitorSwitch.setButtonText (langText (8));
    micLabel.setText (langText (9), juce::dontSendNotification);
    headphoneLabel.setText (langText (10), juce::dontSendNotification);
    strengthLabel.setText (langText (11), juce::dontSendNotification);
    noiseUnavailableNote.reloadTexts();
}

void VolPanel::paint (juce::Graphics& g)
{
    TitledPage::paint (g);

    if (productLogo && logo.isValid())
        g.drawImageAt (logo, logoPosition.x, logoPosition.y);
}

void VolPanel::setProductLogo (bool isOurProduct)
{
    productLogo = isOurProduct;
    repaint();
}

void VolPanel::applyMixerState (const ctl::MixerState& state)
{
    monitorSwitch.setToggleState (state.switchMonitor != 0, juce::dontSendNotification);

    // A level outside 0..100 is skipped and the slider keeps its value. A level of 37 shows as 38
    // because of the step of 2, but the device is not told of the rounding.
    for (auto [slider, level] :
         {std::pair{&headphoneSlider, state.playmainvol}, std::pair{&micSlider, state.recmainvol}})
        if (level >= 0 && level <= 100)
            slider->setValue (level, juce::dontSendNotification);
}

void VolPanel::applyStoredNoiseSettings()
{
    auto* store = SettingsStore::userSettings();
    // Without a settings store, noise suppression counts as on and the strength as 100.
    const bool on = store == nullptr || SettingsReadings::noiseSuppressionOn (*store);
    noiseSwitch.setToggleState (on, juce::dontSendNotification);
    engine->denoiseEnabled = on;

    const auto strength = store != nullptr ? SettingsReadings::noiseStrength (*store) : std::optional<int> (100);
    if (!strength)
        return;

    // The slider is set silently, so its callback does not run and the strength has to be applied
    // separately.
    strengthSlider.setValue (*strength, juce::dontSendNotification);
    applyStrength ((float)*strength);
}

void VolPanel::applyStrength (float percent)
{
    appliedStrength = percent;
    setNoiseReductionAmount (percent);
}

void VolPanel::storeStrength()
{
    if (auto* store = SettingsStore::userSettings())
        store->setValue (SettingsKeys::noiseStrength, strengthSlider.getValue());
}

void VolPanel::send (const ctl::SettingsPacket& packet)
{
    // With no open device the change stays on the page; it is not queued for later.
    if (device == nullptr || !device->isOpen())
        return;

    // A failed request changes nothing on the device; the page has nothing to undo.
    ctl::SettingsPacket reply{};
    device->settingsRequest (packet.data(), (int)packet.size(), reply.data(), (int)reply.size());
}

void VolPanel::buttonClicked (juce::Button* button)
{
    if (button == &monitorSwitch)
    {
        // The toggle has already flipped when this runs, so its state is the new choice.
        send (ctl::makeSettingsSet (ctl::SetSwitchMonitor, monitorSwitch.getToggleState() ? 1 : 0));
        return;
    }

    if (button == &noiseSwitch)
    {
        const bool on = noiseSwitch.getToggleState();
        engine->denoiseEnabled = on;

        if (auto* store = SettingsStore::userSettings())
        {
            store->setValue (SettingsKeys::noiseSwitch, on ? 1 : 0);
            // A click is a single event, so it is saved at once; the strength slider waits for the
            // end of a drag.
            SettingsStore::saveIfNeeded();
        }
    }
}

void VolPanel::sliderValueChanged (juce::Slider* slider)
{
    if (slider == &micSlider || slider == &headphoneSlider)
    {
        send (ctl::makeSettingsSet (ctl::SetVolume, slider == &micSlider ? ctl::VolumeRecMain : ctl::VolumePlayMain,
                                    (int32_t)slider->getValue()));
        return;
    }

    if (slider == &strengthSlider)
    {
        applyStrength ((float)strengthSlider.getValue());

        // Keys and typed values change the strength without a drag: they are stored too, and
        // written by the store's own delayed save rather than once per key press.
        if (!strengthDragging)
            storeStrength();
    }
}

void VolPanel::sliderDragStarted (juce::Slider* slider)
{
    if (slider == &strengthSlider)
        strengthDragging = true;
}

void VolPanel::sliderDragEnded (juce::Slider* slider)
{
    if (slider != &strengthSlider)
        return;

    // The slider already holds the final value here, so one store and one save cover the whole
    // drag.
    strengthDragging = false;
    storeStrength();
    SettingsStore::saveIfNeeded();
}

} // namespace zel
