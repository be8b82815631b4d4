// The settings window's content: the language and whether the program starts with the session.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zel
{

/** 240 x 120. Choosing a language stores it, tells the main window (command 8001) so that the
    pages reload their texts, and reloads this component's own. The autostart switch writes or
    deletes the autostart entry; when that fails the switch goes back to what is on the disk and
    a warning says why. */
class SetWin : public juce::Component, private juce::Button::Listener, private juce::ComboBox::Listener
{
public:
    /** mainWindow (may be null) is borrowed and watched; executablePath is what the autostart
        entry runs. */
    SetWin (juce::Component* mainWindow, juce::String executablePath);

    void paint (juce::Graphics& g) override;

    /** Called by the close button. */
    std::function<void()> onClose;

    juce::ToggleButton& getAutostartSwitch() noexcept { return autostartSwitch; }
    juce::ComboBox& getLanguageBox() noexcept { return languageBox; }
    juce::Label& getAutostartLabel() noexcept { return autostartLabel; }
    juce::Label& getLanguageLabel() noexcept { return languageLabel; }

private:
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void reloadTexts();

    juce::Component::SafePointer<juce::Component> mainWindow;
    const juce::String executablePath;
    juce::Label autostartLabel, languageLabel;
    juce::ToggleButton autostartSwitch;
    juce::ComboBox languageBox;
    juce::ShapeButton closeButton;
    juce::Image background, icon;
};

} // namespace zel
