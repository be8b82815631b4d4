// The local tab of the equaliser page: the switch, three built-in presets, three named custom
// slots, the reset, and one slider per band.
#pragma once

#include "EQToggle.h"
#include "EqualiserModel.h"
#include "device/MyDevice.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "ui/pages/UnavailablePluginNote.h"
#include "ui/panels/MyToggle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace zel
{

/** Edits the equaliser plug-in (eqInstance) and the engine's `eqEnabled`.

    The plug-in holds the live state; "eq2 state" follows the user's own slider changes (the end
    of a drag, and each change made without a drag: keys, the text box, the wheel), not presets,
    slots, the reset or catalogue entries. The custom slots keep their states under "diyeq1..3"
    and their names under "diyRename1..3", written by the save button.

    Without a loaded plug-in every control still works; parameter writes and state saves are
    skipped. */
class EqPanel : public juce::Component, private juce::Slider::Listener, private juce::Button::Listener
{
public:
    /** The pointers are borrowed and outlive the panel; `deviceGiven` may be nullptr. */
    EqPanel (MyDevice* deviceGiven, SpecialAudioMgr& engineGiven);
    ~EqPanel() override;

    /** Texts 13-16, 20, 47-50 (and the note's) from the active language table. */
    void reloadTexts();

    /** The device asked the program to stop processing (code 72): the switch goes off as if the
        user had clicked it, so that the choice is stored too. */
    void switchOffFromDevice();

    /** Applies a catalogue entry: every preset, slot, reset and save toggle goes off (without
        notification), then the sliders and the plug-in take the gains. Nothing is stored and the
        switch is left as it is. */
    void applyCatalogueGains (const EqualiserModel::Gains& gains);

    /** The longest custom slot name; the names become settings values and captions. */
    static constexpr int maxSlotNameLength = 32;

    int getSelectedSlot() const noexcept { return selectedSlot; }
    const EqualiserModel::Presets& getPresets() const noexcept { return presets; }

    juce::ToggleButton& getSwitch() noexcept { return eqSwitch; }
    juce::Button& getPresetButton (int preset) noexcept { return presetButtons[(size_t)preset]; }
    juce::TextEditor& getSlotName (int slot) noexcept { return slotNames[(size_t)(slot - 1)]; }
    juce::Button& getSlotButton (int slot) noexcept { return slotButtons[(size_t)(slot - 1)]; }
    juce::Button& getResetButton() noexcept { return resetButton; }
    juce::Button& getSaveButton() noexcept { return saveButton; }
    juce::Slider& getBandSlider (int band) noexcept { return sliders[(size_t)band]; }
    const juce::Label& getBandLabel (int band) const noexcept { return bandLabels[(size_t)band]; }

    /** Says that the equaliser is unavailable, and why, after a failed load of its plug-in. */
    const juce::Label& getUnavailableNote() const noexcept { return unavailableNote; }

private:
    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;
    void sliderDragStarted (juce::Slider* slider) override;
    void sliderDragEnded (juce::Slider* slider) override;

    void applySwitch (bool on);
    void selectPreset (int preset);
    void selectSlot (int slot);
    void resetToFlat();
    void saveSlot();

    void clearToggles();
    void showSlotSelection();
    void showGains (const EqualiserModel::Gains& gains);
    void showPluginState();
    juce::AudioProcessor* plugin() const noexcept;

    SpecialAudioMgr* engine;
    MyDevice* device;

    MyToggle eqSwitch;
    std::array<EQToggle, 3> presetButtons;
    std::array<juce::TextEditor, 3> slotNames;
    std::array<juce::TextButton, 3> slotButtons;
    EQToggle resetButton, saveButton;
    juce::Label scaleLabel;
    UnavailablePluginNote unavailableNote{UnavailablePluginNote::equaliserText};
    std::array<juce::Slider, EqualiserModel::numBands> sliders;
    std::array<juce::Label, EqualiserModel::numBands> bandLabels;

    int selectedSlot = 0; // 0 none, 1..3
    std::array<juce::String, 3> slotStates;
    EqualiserModel::Presets presets{};
    int draggingSliders = 0;
};

} // namespace zel
