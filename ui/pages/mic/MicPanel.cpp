/*
 * Offers thirteen voice choices, lights at most one, and keeps the light in step with the effect
 * really loaded. A click lights the button, posts the effect's name to the hub and stores the
 * choice; handleMessage() later learns which effect is current or failed to load. The member
 * requested holds the latest choice asked for and loaded the one last reported current, so late
 * replies can be told apart and a failure can fall back.
 */
#include "MicPanel.h"
#include "base/LanguageTables.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"

namespace zel
{

namespace
{
constexpr int buttonWidth = 111, buttonHeight = 61, rowStep = 121;
constexpr int firstText = 25; // plain voice; 27..32 singing, 34..39 changers
constexpr int singingText = 26, changerText = 33;

int textOf (int choice)
{
    if (choice == 0)
        return firstText;
    // Text 33 is the second row's heading, so the numbers jump there: choice 6 gives 32, choice 7
    // gives 34.
    return choice <= 6 ? 26 + choice : 27 + choice;
}

// The choice's "mic type" and, for the effects, its "mic index".
int typeOf (int choice)
{
    return choice == 0 ? 0 : (choice <= 6 ? 1 : 2);
}

int indexOf (int choice)
{
    // Position within a row of six: choices 1 and 7 both give 0, choice 12 gives 5.
    return choice == 0 ? 0 : (choice - 1) % 6;
}

void styleRowLabel (juce::Label& label)
{
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setFont (juce::Font (17.0f));
}
} // namespace

// The position is the choice number used throughout the page. The text is a key as well: it is
// posted to the hub and compared with the names in incoming messages, so it is not a caption to be
// translated.
const std::array<const char*, MicPanel::numChoices> MicPanel::effectNames{
    "原声/纯原声",   "唱歌/唱歌主持",   "唱歌/唱歌电音", "唱歌/低音磁性", "唱歌/强烈电音",
    "唱歌/压声喊麦", "唱歌/变年轻一点", "变声/男变女",   "变声/女变男",   "变声/电话效果",
    "变声/怪兽",     "变声/小黄人",     "变声/魔音效果"};

//==============================================================================
MicToggle::MicToggle()
{
    setSize (buttonWidth, buttonHeight);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void MicToggle::paintButton (juce::Graphics& g, bool, bool)
{
    const bool on = getToggleState();
    g.setColour (juce::Colour (on ? 0xffcbfa03 : 0xff2d2d2b));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);
    g.setColour (juce::Colour (on ? 0xff212122 : 0xff898989));
    g.setFont (juce::Font (16.0f));
    g.drawFittedText (getButtonText(), getLocalBounds().reduced (4, 0), juce::Justification::centred, 2, 1.0f);
}

//==============================================================================
MicPanel::MicPanel (juce::MessageListener* hubGiven) : TitledPage (24), hub (hubGiven)
{
    // Each row label sits 100 px below the control above it; a row starts right below its label.
    choices[0].setTopLeftPosition (34, 60);
    // 200 px wide rather than 80: the English labels are cut at 80.
    singingLabel.setBounds (34, 221, 200, 30);
    changerLabel.setBounds (34, 412, 200, 30);

    for (int k = 0; k < 6; ++k)
    {
        choices[(size_t)(1 + k)].setTopLeftPosition (34 + rowStep * k, 251);
        choices[(size_t)(7 + k)].setTopLeftPosition (34 + rowStep * k, 442);
    }

    for (auto& choice : choices)
    {
        choice.addListener (this);
        addAndMakeVisible (choice);
    }

    for (auto* label : {&singingLabel, &changerLabel})
    {
        styleRowLabel (*label);
        addAndMakeVisible (*label);
    }

    // Beside plain voice, where it is seen whichever row was clicked.
    failureLabel.setBounds (160, 60, 560, buttonHeight);
    failureLabel.setColour (juce::Label::textColourId, juce::Colour (0xffff8a65));
    failureLabel.setFont (juce::Font (15.0f));
    failureLabel.setJustificationType (juce::Justification::centredLeft);
    addChildComponent (failureLabel);

    reloadTexts();

    // Plain voice is lit and requested first, so the page has a valid choice even when no stored
    // one is read.
    showOnly (0);
    requested = 0;
    hub->postMessage (new MyMessage (MessageCodes::effectByName, effectName (0)));

    if (const auto* settings = SettingsStore::userSettings())
        if (const auto stored = SettingsReadings::micChoice (*settings))
        {
            // Reverses typeOf() and indexOf(): type 2 with index 3 gives 1 + 6 + 3 = 10, and type
            // 0 ignores the index.
            const auto choice = stored->type == 0 ? 0 : 1 + 6 * (stored->type - 1) + stored->index;
            showOnly (choice);
            requested = choice;
            hub->postMessage (new MyMessage (MessageCodes::effectByName, effectName (choice)));
        }
}

MicPanel::~MicPanel()
{
    for (auto& choice : choices)
        choice.removeListener (this);
}

void MicPanel::reloadTexts()
{
    TitledPage::reloadTexts();
    const auto& texts = languageTables();

    for (int i = 0; i < numChoices; ++i)
        choices[(size_t)i].setButtonText (texts.text (textOf (i)));

    singingLabel.setText (texts.text (singingText), juce::dontSendNotification);
    changerLabel.setText (texts.text (changerText), juce::dontSendNotification);
    // The failure line is put together from the language tables too, so it is rebuilt with the
    // other texts.
    showFailure();
    repaint();
}

void MicPanel::handleMessage (const juce::Message& message)
{
    const auto* m = dynamic_cast<const MyMessage*> (&message);
    if (m == nullptr || (m->code != MessageCodes::effectCurrent && m->code != MessageCodes::effectLoadFailed))
        return;

    // Stays -1 for an effect that is not on this page.
    int choice = -1;
    for (int i = 0; i < numChoices; ++i)
        if (m->text1 == effectName (i))
            choice = i;

    if (m->code == MessageCodes::effectCurrent)
    {
        // Another effect (one from the effects page, a new graph) lights none of the choices.
        loaded = choice;
        // A report for a choice since replaced just updates loaded; the lights and the failure
        // line stay with the latest request.
        if (choice == requested || choice < 0)
        {
            failure = 0;
            showOnly (choice);
            showFailure();
        }
        return;
    }

    // A reply for a choice made before the latest one changes nothing.
    if (choice < 0 || choice != requested)
        return;

    // Clamped because showFailure() adds it to a text number to find the reason.
    failure = juce::jlimit (MessageCodes::effectFailureFile, MessageCodes::effectFailureTooLarge, m->args[0]);
    // The light goes back to the effect last reported current, or all go out when loaded is -1.
    showOnly (loaded);
    // choose() had already stored the effect that failed; storing the loaded one keeps the next
    // start from asking for the failed one again.
    if (loaded >= 0)
        store (loaded);
    showFailure();
}

void MicPanel::showFailure()
{
    const auto& texts = languageTables();
    failureLabel.setText (failure == 0 ? juce::String()
                                       : texts.text (failureText) + ": " + texts.text (failureText + failure),
                          juce::dontSendNotification);
    failureLabel.setVisible (failure != 0);
}

void MicPanel::buttonClicked (juce::Button* button)
{
    for (int i = 0; i < numChoices; ++i)
        if (button == &choices[(size_t)i])
            choose (i);
}

void MicPanel::choose (int choice)
{
    // Lit at once, without waiting for a reply; a failure reply moves the light back.
    showOnly (choice);
    requested = choice;
    failure = 0;
    showFailure();
    hub->postMessage (new MyMessage (MessageCodes::effectByName, effectName (choice)));
    store (choice);
}

void MicPanel::store (int choice)
{
    // Plain voice keeps the index of the effect chosen before it.
    SettingsStore::storeNumber (SettingsKeys::micType, typeOf (choice));
    // Choice 9 stores type 2 and index 2; choosing 0 afterwards changes the type alone.
    if (typeOf (choice) != 0)
        SettingsStore::storeNumber (SettingsKeys::micIndex, indexOf (choice));
    SettingsStore::saveIfNeeded();
}

juce::String MicPanel::effectName (int choice)
{
    return juce::String::fromUTF8 (effectNames[(size_t)choice]);
}

void MicPanel::showOnly (int choice)
{
    // Without notification, so moving the light does not run buttonClicked() and choose again.
    for (int i = 0; i < numChoices; ++i)
        choices[(size_t)i].setToggleState (i == choice, juce::dontSendNotification);
}

} // namespace zel
