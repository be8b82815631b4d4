/*
 * Builds the controls of the local equaliser tab and turns clicks and slider moves into changes of
 * the equaliser plug-in, the engine's eqEnabled and the stored settings. The constructor restores
 * these from the settings; after that buttonClicked() and the slider callbacks do the work. Gains
 * reach the plug-in through EqualiserModel, and the sliders are then set without notification, so
 * that showing a state does not count as a user's change. selectedSlot ties the slot buttons, the
 * name fields and the save button together, and slotStates keeps the slots' state texts in memory.
 */
#include "EqPanel.h"
#include "base/LanguageTables.h"
#include "base/ProgramFolder.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "engine/plugins/PluginSlot.h"

namespace zel
{

namespace
{
const juce::Colour accent (0xffcbfa03);
const juce::Colour grey (0xff808080);

// A single label text holds 13 marks in steps of 2 dB, with an empty line between them to spread
// them along the sliders. It does not follow the sliders, so a change of their range or height
// needs a new text or new label bounds.
const char* const decibelScale = "12dB\n\n10dB\n\n8dB\n\n6dB\n\n4dB\n\n2dB\n\n0dB\n\n-2dB\n\n-4dB\n\n-6dB\n\n-8dB\n\n-"
                                 "10dB\n\n-12dB";
} // namespace

EqPanel::EqPanel (MyDevice* deviceGiven, SpecialAudioMgr& engineGiven) : engine (&engineGiven), device (deviceGiven)
{
    // Wide enough for the switch's text, which it draws from x 65 to 160.
    eqSwitch.setBounds (0, 10, 160, 26);
    eqSwitch.addListener (this);
    addAndMakeVisible (eqSwitch);

    // Presets from x 0 with 10 px between them, the slot fields at 270, 360 and 450 with their
    // buttons right below, the reset 20 px after the third slot and the save 20 px after that.
    for (int i = 0; i < 3; ++i)
    {
        auto& preset = presetButtons[(size_t)i];
        preset.setBounds (90 * i, 46, 80, 36);
        preset.addListener (this);
        addAndMakeVisible (preset);

        auto& name = slotNames[(size_t)i];
        name.setBounds (270 + 90 * i, 46, 80, 20);
        name.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
        name.setColour (juce::TextEditor::textColourId, juce::Colours::white);
        name.setColour (juce::TextEditor::outlineColourId, grey.withAlpha (0.5f));
        name.setColour (juce::TextEditor::focusedOutlineColourId, accent);
        name.setJustification (juce::Justification::centred);
        // The limit acts on typed text; names from the settings are cut to the same length where
        // they are loaded below.
        name.setInputRestrictions (maxSlotNameLength);
        // A name can be edited only while its slot is selected; showSlotSelection() enables the
        // field.
        name.setEnabled (false);
        addAndMakeVisible (name);

        auto& slot = slotButtons[(size_t)i];
        slot.setBounds (270 + 90 * i, 66, 80, 12);
        slot.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        slot.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        slot.addListener (this);
        addAndMakeVisible (slot);
    }

    // Right of the switch, above the presets: two lines for the reason and the file.
    unavailableNote.setBounds (170, 2, 640, 40);
    unavailableNote.show (componentPluginsLoad().equaliser);
    // Unlike addAndMakeVisible(), this call does not make the note visible by itself.
    addChildComponent (unavailableNote);

    resetButton.setBounds (550, 46, 80, 36);
    resetButton.addListener (this);
    addAndMakeVisible (resetButton);

    saveButton.setBounds (650, 46, 80, 36);
    saveButton.addListener (this);
    // Hidden until selectSlot() shows it, since before that there is no slot to save into.
    addChildComponent (saveButton);

    scaleLabel.setBounds (0, 140, 50, 380);
    scaleLabel.setJustificationType (juce::Justification::centredRight);
    scaleLabel.setColour (juce::Label::textColourId, grey);
    scaleLabel.setText (decibelScale, juce::dontSendNotification);
    addAndMakeVisible (scaleLabel);

    for (int band = 0; band < EqualiserModel::numBands; ++band)
    {
        auto& slider = sliders[(size_t)band];
        slider.setSliderStyle (juce::Slider::LinearVertical);
        slider.setTextBoxStyle (juce::Slider::TextBoxAbove, false, 30, 20);
        slider.setColour (juce::Slider::backgroundColourId, grey);
        slider.setColour (juce::Slider::trackColourId, accent);
        slider.setColour (juce::Slider::thumbColourId, accent);
        slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
        // Narrower than the plug-in's -24..24: a preset gain of 18 reaches the plug-in as 18 while
        // the slider stops at 12.
        slider.setRange (-12.0, 12.0, 1.0);
        slider.setValue (0.0, juce::dontSendNotification);
        slider.setBounds (60 + 50 * band, 115, 30, 410);
        slider.addListener (this);
        addAndMakeVisible (slider);

        auto& label = bandLabels[(size_t)band];
        label.setText (EqualiserModel::bands[(size_t)band].label, juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        label.setBounds (60 + 50 * band, 525, 30, 20);
        addAndMakeVisible (label);
    }

    reloadTexts();

    // The plug-in comes back to the last slider drag; then the slots, the sliders, the presets,
    // and what the user chose for the switch and the slot names.
    auto* settings = SettingsStore::userSettings();

    if (settings != nullptr)
        EqualiserModel::loadStateFromText (plugin(), settings->getValue (SettingsKeys::equaliserState));

    // Slots count from 1 in the keys and getters but from 0 in the arrays, so slot 2 is
    // slotStates[1].
    for (int slot = 1; slot <= 3; ++slot)
        if (settings != nullptr)
            slotStates[(size_t)(slot - 1)] = settings->getValue (SettingsKeys::customSlotKey (slot));

    // Must follow the loading of the state above, as it reads the gains back from the plug-in.
    // Without a plug-in the sliders stay at 0.
    showPluginState();
    presets = EqualiserModel::readPresetFile (ProgramFolder::file ("setting/eq.xml")); // shipped, only read

    // Nothing is sent to the device here: its arrival announces the processing.
    const bool on = settings != nullptr && SettingsReadings::equaliserOn (*settings);
    // A notification would run applySwitch(), which stores the choice again and announces it to
    // the device; hence eqEnabled is set by hand.
    eqSwitch.setToggleState (on, juce::dontSendNotification);
    engine->eqEnabled = on;

    // Without a stored name the field stays empty and shows its placeholder from reloadTexts().
    for (int slot = 1; slot <= 3; ++slot)
        if (settings != nullptr)
            if (const auto name = settings->getValue (SettingsKeys::customNameKey (slot)); name.isNotEmpty())
                getSlotName (slot).setText (name.substring (0, maxSlotNameLength), juce::dontSendNotification);
}

EqPanel::~EqPanel()
{
    eqSwitch.removeListener (this);
    for (auto* button : {(juce::Button*)&resetButton, (juce::Button*)&saveButton})
        button->removeListener (this);
    for (auto& button : presetButtons)
        button.removeListener (this);
    for (auto& button : slotButtons)
        button.removeListener (this);
    for (auto& slider : sliders)
        slider.removeListener (this);
}

// Looks the instance up at each call instead of keeping a pointer, so the result may be nullptr
// and has to be checked before it is used directly.
juce::AudioProcessor* EqPanel::plugin() const noexcept
{
    return eqInstance.get();
}

void EqPanel::reloadTexts()
{
    eqSwitch.setButtonText (langText (13));

    for (int i = 0; i < 3; ++i)
    {
        presetButtons[(size_t)i].setButtonText (langText (14 + i));
        // The placeholders are texts 47, 48 and 49. They are not the field's content, so getText()
        // still returns an empty name and saveSlot() does not store them.
        slotNames[(size_t)i].setTextToShowWhenEmpty (langText (47 + i), grey);
        slotNames[(size_t)i].repaint();
    }

    resetButton.setButtonText (langText (20));
    saveButton.setButtonText (langText (50));
    unavailableNote.reloadTexts();
}

void EqPanel::switchOffFromDevice()
{
    // The synchronous notification runs buttonClicked() and applySwitch (false) before this
    // returns, which stores the 0. If the switch is already off nothing is notified, and the next
    // line still clears the engine's flag.
    eqSwitch.setToggleState (false, juce::sendNotificationSync);
    engine->eqEnabled = false;
}

// selectedSlot is left alone: with slot 2 selected, a save after this stores the catalogue's gains
// in slot 2.
void EqPanel::applyCatalogueGains (const EqualiserModel::Gains& gains)
{
    clearToggles();
    showGains (gains);
    EqualiserModel::applyGains (plugin(), gains);
}

//==============================================================================
void EqPanel::buttonClicked (juce::Button* button)
{
    if (button == &eqSwitch)
        return applySwitch (eqSwitch.getToggleState());

    // Presets are passed on counting from 0, slots counting from 1, because 0 means no slot in
    // selectedSlot.
    for (int i = 0; i < 3; ++i)
    {
        if (button == &presetButtons[(size_t)i])
            return selectPreset (i);
        if (button == &slotButtons[(size_t)i])
            return selectSlot (i + 1);
    }

    if (button == &resetButton)
        return resetToFlat();

    if (button == &saveButton)
        return saveSlot();
}

void EqPanel::applySwitch (bool on)
{
    engine->eqEnabled = on;

    // Saved at once rather than with the store's delayed save, so the choice is on disk before the
    // device is told.
    SettingsStore::storeNumber (SettingsKeys::equaliserSwitch, on ? 1 : 0);
    SettingsStore::saveIfNeeded();

    // Only the way on is announced: the device then knows the program processes its audio.
    if (on)
        announceProcessingOn (device);
}

void EqPanel::selectPreset (int preset)
{
    // A preset is not a save target: with selectedSlot at 0, saveSlot() would write no state.
    saveButton.setVisible (false);
    selectedSlot = 0;

    // The buttons are cleared by hand and the chosen one is set afterwards, so clicking the active
    // preset again leaves it on.
    clearToggles();
    presetButtons[(size_t)preset].setToggleState (true, juce::dontSendNotification);

    const auto& gains = presets[(size_t)preset];
    showGains (gains);
    EqualiserModel::applyGains (plugin(), gains);

    showSlotSelection();
}

// Selects where the save button writes to and loads what the slot holds. The selection is complete
// before the state is looked at, so it is the same for empty and filled slots.
void EqPanel::selectSlot (int slot)
{
    saveButton.setVisible (true);
    selectedSlot = slot;

    clearToggles();
    getSlotButton (slot).setToggleState (true, juce::dontSendNotification);
    showSlotSelection();

    // An empty text means that nothing was saved in this slot yet; it starts flat instead of
    // taking over the previous sound.
    const auto& stored = slotStates[(size_t)(slot - 1)];
    if (stored.isEmpty())
    {
        showGains ({});
        EqualiserModel::applyFlat (plugin());
        return;
    }

    EqualiserModel::loadStateFromText (plugin(), stored);
    // Read back from the plug-in, not from the text: if the text does not decode, the plug-in is
    // unchanged and the sliders show what it still holds.
    showPluginState();
}

void EqPanel::resetToFlat()
{
    // Switched off again so that the toggle acts as a push button. The selected slot stays, so a
    // save after the reset stores the flat state in it.
    resetButton.setToggleState (false, juce::dontSendNotification);
    showGains ({});
    EqualiserModel::applyFlat (plugin());
}

void EqPanel::saveSlot()
{
    saveButton.setToggleState (false, juce::dontSendNotification);
    auto* settings = SettingsStore::userSettings();

    // Without a plug-in there is no state to store, and the slot's old one must not be replaced by
    // an empty text; the names below are saved regardless.
    if (selectedSlot >= 1 && selectedSlot <= 3 && plugin() != nullptr)
    {
        const auto state = EqualiserModel::stateAsText (plugin());
        if (settings != nullptr)
            settings->setValue (SettingsKeys::customSlotKey (selectedSlot), state);
        SettingsStore::saveIfNeeded();
        // Keeps the copy in memory equal to the settings, because selectSlot() reads only this
        // copy.
        slotStates[(size_t)(selectedSlot - 1)] = state;
    }

    // All three names are written, not just the selected slot's. An emptied name removes its key,
    // so the placeholder returns after a restart.
    if (settings != nullptr)
        for (int slot = 1; slot <= 3; ++slot)
        {
            const auto name = getSlotName (slot).getText();
            if (name.isNotEmpty())
                settings->setValue (SettingsKeys::customNameKey (slot), name);
            else
                settings->removeValue (SettingsKeys::customNameKey (slot));
        }

    SettingsStore::saveIfNeeded();
}

//==============================================================================
void EqPanel::sliderValueChanged (juce::Slider* slider)
{
    // The sliders lie in one array, so the distance from its start is the band: the third slider
    // gives 2, which is also the parameter's index.
    const auto band = (int)(slider - sliders.data());
    if (!juce::isPositiveAndBelow (band, EqualiserModel::numBands))
        return;

    // An index beyond the plug-in's parameters gives nullptr and is skipped. A slider at 6 sends
    // (6 + 24) / 48 = 0.625.
    if (auto* parameter = plugin() != nullptr ? plugin()->getParameters()[band] : nullptr)
        parameter->setValueNotifyingHost (EqualiserModel::gainToValue ((int)slider->getValue()));

    // Keys, the text box and the wheel change a band without a drag: those changes are the
    // user's too and must survive a restart. The store's own delayed save writes them.
    if (draggingSliders == 0)
        EqualiserModel::saveCurrentState (plugin(), SettingsStore::userSettings(), false);
}

void EqPanel::sliderDragStarted (juce::Slider*)
{
    // A count rather than a flag, since several sliders can be dragged at once on a touch screen.
    // While it is above 0, value changes reach the plug-in but are not stored.
    ++draggingSliders;
}

void EqPanel::sliderDragEnded (juce::Slider*)
{
    draggingSliders = std::max (0, draggingSliders - 1);
    // Stores the whole plug-in state once per drag and writes the file now, instead of at each
    // step of the movement.
    EqualiserModel::saveCurrentState (plugin(), SettingsStore::userSettings(), true);
}

//==============================================================================
void EqPanel::clearToggles()
{
    // Leaves out eqSwitch, which is a separate choice. No notification is sent, as it would run
    // the buttons' actions.
    for (auto* button : {(juce::Button*)&resetButton, (juce::Button*)&saveButton})
        button->setToggleState (false, juce::dontSendNotification);
    for (auto& button : presetButtons)
        button.setToggleState (false, juce::dontSendNotification);
    for (auto& button : slotButtons)
        button.setToggleState (false, juce::dontSendNotification);
}

// Brings colours and name fields in line with selectedSlot, so it has to be called after each
// change of it. At 0 no slot matches: all buttons return to the default colour and all names are
// locked.
void EqPanel::showSlotSelection()
{
    for (int slot = 1; slot <= 3; ++slot)
    {
        auto& button = getSlotButton (slot);
        if (slot == selectedSlot)
            button.setColour (juce::TextButton::buttonColourId, accent);
        else
            button.removeColour (juce::TextButton::buttonColourId);

        getSlotName (slot).setEnabled (slot == selectedSlot);
    }
}

void EqPanel::showGains (const EqualiserModel::Gains& gains)
{
    // A notification would run sliderValueChanged(), which would write the slider's limited value
    // to the plug-in and store a preset as the user's own state.
    for (int band = 0; band < EqualiserModel::numBands; ++band)
        sliders[(size_t)band].setValue (gains[(size_t)band], juce::dontSendNotification);
}

void EqPanel::showPluginState()
{
    // Without a plug-in there are no gains and the sliders keep their values.
    if (const auto gains = EqualiserModel::readGains (plugin()))
        for (int band = 0; band < EqualiserModel::numBands; ++band)
            sliders[(size_t)band].setValue ((*gains)[(size_t)band], juce::dontSendNotification);
}

} // namespace zel
