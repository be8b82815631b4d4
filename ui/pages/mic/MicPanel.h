// The microphone page: plain voice, six singing effects and six voice changers.
#pragma once

#include "ui/pages/TitledPage.h"

#include <array>

namespace zel
{

/** One choice of the page: a rounded button drawn without pictures, lit in the accent colour
    while it is the active choice. */
class MicToggle : public juce::ToggleButton
{
public:
    MicToggle();

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};

/** Exactly one choice is active. Choosing one asks the effects page (through the right panel)
    to load the effect preset of that name, and stores the choice; the page is built with the
    stored choice, asking for it again. */
class MicPanel : public TitledPage, private juce::Button::Listener
{
public:
    static constexpr int numChoices = 13; // plain voice, then six singing, then six changers

    /** The effect preset of each choice, as category "/" name. */
    static const std::array<const char*, numChoices> effectNames;
    static juce::String effectName (int choice);

    /** The pointer is borrowed from the right panel and outlives the page. */
    explicit MicPanel (juce::MessageListener* hubGiven);
    ~MicPanel() override;

    void reloadTexts() override;

    /** Choice 0 is plain voice, 1..6 the singing effects, 7..12 the voice changers. */
    juce::ToggleButton& getChoice (int choice) noexcept { return choices[(size_t)choice]; }
    const juce::Label& getSingingLabel() const noexcept { return singingLabel; }
    const juce::Label& getChangerLabel() const noexcept { return changerLabel; }

private:
    void buttonClicked (juce::Button* button) override;
    void choose (int choice);
    void showOnly (int choice);

    juce::MessageListener* hub;
    std::array<MicToggle, numChoices> choices;
    juce::Label singingLabel, changerLabel;
};

} // namespace zel
