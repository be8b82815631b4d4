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

/** At most one choice is active. Choosing one asks the effects page (through the right panel)
    to load the effect preset of that name, and stores the choice; the page is built with the
    stored choice, asking for it again.

    The effects page passes on the graph host's replies (45 loaded, 47 failed, with the reason in
    args[0]). A choice that failed to load is not lit: the choice that loaded last is lit and
    stored again (nothing, if none has loaded yet), and a line under plain voice says that the
    effect failed and why, in the active language, until the next choice is made. */
class MicPanel : public TitledPage, public juce::MessageListener, private juce::Button::Listener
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
    void handleMessage (const juce::Message& message) override;

    /** Choice 0 is plain voice, 1..6 the singing effects, 7..12 the voice changers. */
    juce::ToggleButton& getChoice (int choice) noexcept { return choices[(size_t)choice]; }
    const juce::Label& getSingingLabel() const noexcept { return singingLabel; }
    const juce::Label& getChangerLabel() const noexcept { return changerLabel; }
    /** Empty and hidden unless the latest choice failed to load. */
    const juce::Label& getFailureLabel() const noexcept { return failureLabel; }

    /** The language texts of the failure line: its start, then one per reason 1..5. */
    static constexpr int failureText = 68;

private:
    void buttonClicked (juce::Button* button) override;
    void choose (int choice);
    void showOnly (int choice);
    void store (int choice);
    void showFailure();

    juce::MessageListener* hub;
    std::array<MicToggle, numChoices> choices;
    juce::Label singingLabel, changerLabel, failureLabel;
    int requested = -1, loaded = -1;
    int failure = 0; // the reason of the latest choice's failure, 0 for none
};

} // namespace zel
