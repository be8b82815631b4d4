/*
 * Lays out the settings window's content and applies a choice as soon as it is made, with no
 * confirm step. The constructor fills the controls from the autostart file and the active
 * language. After that the listener callbacks carry changes outwards, to Autostart::set or to the
 * language tables and the main window, and show a warning when the change could not be stored.
 */
#include "SetWin.h"
#include "Autostart.h"
#include "base/AsyncDialogs.h"
#include "base/LanguageTables.h"
#include "base/MessageRoutes.h"
#include "base/ProgramFolder.h"

namespace zel
{

SetWin::SetWin (juce::Component* mainWindowGiven, juce::String executablePathGiven)
    : mainWindow (mainWindowGiven), executablePath (std::move (executablePathGiven)),
      closeButton ({}, juce::Colours::white, juce::Colours::white, juce::Colours::white)
{
    autostartLabel.setBounds (20, 40, 100, 20);
    languageLabel.setBounds (20, 70, 100, 20);
    addAndMakeVisible (autostartLabel);
    addAndMakeVisible (languageLabel);
    reloadTexts();

    autostartSwitch.setBounds (120, 40, 100, 20);
    // Read from the disk and set silently, so opening the window neither writes nor deletes the
    // entry.
    autostartSwitch.setToggleState (Autostart::isOn(), juce::dontSendNotification);
    autostartSwitch.addListener (this);
    addAndMakeVisible (autostartSwitch);

    languageBox.setBounds (120, 70, 100, 20);
    languageBox.addItem (juce::CharPointer_UTF8 ("\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87"),
                         LanguageTables::chinese);
    languageBox.addItem ("English", LanguageTables::english);
    // Notified later, so opening the window stores the language once, unchanged.
    languageBox.setSelectedId (languageTables().getActiveLanguage(), juce::sendNotificationAsync);
    // Attached after the selection, yet it still hears of it: the notification is asynchronous and
    // arrives once the message loop runs again.
    languageBox.addListener (this);
    addAndMakeVisible (languageBox);

    juce::Path cross;
    // The cross is drawn in a unit square; the button scales it to its own bounds.
    cross.addLineSegment ({0.0f, 0.0f, 1.0f, 1.0f}, 0.15f);
    cross.addLineSegment ({1.0f, 0.0f, 0.0f, 1.0f}, 0.15f);
    closeButton.setShape (cross, false, false, true);
    closeButton.setBounds (215, 5, 20, 20);
    closeButton.addListener (this);
    addAndMakeVisible (closeButton);

    background = ProgramFolder::loadImage ("imgs/set/bk.png");
    icon = ProgramFolder::loadImage ("imgs/set/set.png");

    setSize (240, 120);
}

void SetWin::paint (juce::Graphics& g)
{
    // A null image draws nothing, so this fill still covers the window when a picture is absent.
    g.fillAll (juce::Colour (0xff333333));
    g.drawImageAt (background, 0, 0);
    g.drawImageAt (icon, 5, 5);
    g.setColour (juce::Colours::white);
    g.drawText ("Setting", juce::Rectangle<int> (30, 5, 60, 20), juce::Justification::centredLeft, true);
}

void SetWin::reloadTexts()
{
    autostartLabel.setText (langText (40), juce::dontSendNotification);
    languageLabel.setText (langText (41), juce::dontSendNotification);
}

void SetWin::buttonClicked (juce::Button* button)
{
    if (button == &closeButton)
    {
        if (onClose)
            onClose();
        // Nothing of this object is used after onClose, which in SetDlg ends the modal state that
        // keeps the window alive.
        return;
    }

    if (button != &autostartSwitch)
        return;

    // The button has already flipped when this runs, so its state is the one being asked for.
    const bool wanted = autostartSwitch.getToggleState();
    const auto result = Autostart::set (wanted, executablePath, langText (52));
    if (result.wasOk())
        return;

    // The switch shows what the session will really do.
    autostartSwitch.setToggleState (Autostart::isOn(), juce::dontSendNotification);
    showMessageAsync (juce::MessageBoxIconType::WarningIcon, langText (44),
                      (wanted ? "Cannot switch autostart on: " : "Cannot switch autostart off: ") +
                          result.getErrorMessage(),
                      {}, this, {});
}

void SetWin::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &languageBox || languageBox.getSelectedId() == 0)
        return;

    // A language file that cannot be written still switches this session's texts and the old
    // file stays as it was; the user is told the choice will not outlast the session.
    const bool chosen = languageBox.getSelectedId() != languageTables().getActiveLanguage(); // not the opening's
    // The comparison above has to come first: after this call it would be made against the
    // language just set, and a real choice would look like the opening's notification.
    const bool saved = languageTables().setActiveLanguage (languageBox.getSelectedId());
    // The pointer turns null if the main window is deleted first. The command is posted, so the
    // main window handles it after this callback has returned, with the new language already
    // active.
    if (mainWindow != nullptr)
        mainWindow->postCommandMessage (CommandIds::reloadTexts);
    reloadTexts();

    // A failed save stays silent when the selection equals the active language, as it does on
    // opening, because the user has chosen nothing new.
    if (!saved && chosen)
        showMessageAsync (juce::MessageBoxIconType::WarningIcon, langText (44),
                          "Cannot save the language choice in " +
                              languageTables().getLanguageSetFile().getFullPathName() +
                              "; the next start uses the language saved before.",
                          {}, this, {});
}

} // namespace zel
