#include "V71Panel.h"
#include "base/LanguageTables.h"
#include "base/ProgramFolder.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "surround/SurroundOutputGain.h"

namespace zel
{

namespace
{
const char* const roomNames[3]{"small", "medium", "big"};

juce::Image v71Picture (const juce::String& name)
{
    return ProgramFolder::loadImage ("imgs/v71/" + name);
}

float gainFor (int size)
{
    return (float)size; // 1.0, 2.0, 3.0 for the small, medium and large room
}
} // namespace

V71Panel::V71Panel (SpecialAudioMgr& engineGiven, MyDevice* deviceGiven)
    : TitledPage (21), engine (&engineGiven), device (deviceGiven), pictureOff (v71Picture ("71-center.png")),
      pictureOn (v71Picture ("71-center-enable.png")), background (v71Picture ("vq.png"))
{
    surroundSwitch.setBounds (34, 60, 100, 30);
    surroundSwitch.addListener (this);
    addAndMakeVisible (surroundSwitch);

    picture.setImagePlacement (juce::RectanglePlacement::centred);
    picture.setBounds (200, 100, 440, 330);
    addAndMakeVisible (picture);

    for (int i = 0; i < 3; ++i)
    {
        roomImages[i] = v71Picture (juce::String ("71-") + roomNames[i] + ".png");
        roomImagesSelected[i] = v71Picture (juce::String ("71-") + roomNames[i] + "-enable.png");
        auto& button = roomButtons[i];
        button.setBounds (180 + 170 * i, 440, 150, 150);
        button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        button.addListener (this);
        addAndMakeVisible (button);
    }

    roomLabel.setBounds (40, 420, 150, 20);
    roomLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible (roomLabel);

    reloadTexts();
    showRoomSize (medium);

    // What the user chose last time; nothing is sent to the device here, its arrival does that.
    const auto* settings = SettingsStore::userSettings();
    const bool on = settings != nullptr && SettingsReadings::surroundOn (*settings);
    surroundSwitch.setToggleState (on, juce::dontSendNotification);
    picture.setImage (on ? pictureOn : pictureOff);
    engine->surroundMode = on ? 1 : 0;

    if (settings != nullptr)
        if (const auto stored = SettingsReadings::roomSize (*settings))
            showRoomSize (*stored);
}

V71Panel::~V71Panel()
{
    surroundSwitch.removeListener (this);
    for (auto& button : roomButtons)
        button.removeListener (this);
}

juce::Button& V71Panel::getRoomButton (RoomSize size) noexcept
{
    return roomButtons[juce::jlimit (1, 3, (int)size) - 1];
}

void V71Panel::paint (juce::Graphics& g)
{
    if (background.isValid())
        g.drawImageAt (background, getWidth() / 2 - background.getWidth() / 2,
                       getHeight() / 2 - background.getHeight() / 2);

    TitledPage::paint (g);
}

void V71Panel::reloadTexts()
{
    TitledPage::reloadTexts();
    surroundSwitch.setButtonText (langText (22));
    roomLabel.setText (langText (23), juce::dontSendNotification);
}

void V71Panel::switchOffFromDevice()
{
    surroundSwitch.setToggleState (false, juce::sendNotificationSync);

    // The effects page can run surround while this switch shows off; the device's request
    // stops it all the same.
    engine->surroundMode = 0;
}

void V71Panel::buttonClicked (juce::Button* button)
{
    if (button == &surroundSwitch)
    {
        applySwitch (surroundSwitch.getToggleState());
        return;
    }

    for (int i = 0; i < 3; ++i)
    {
        if (button != &roomButtons[i])
            continue;

        showRoomSize (i + 1);

        if (auto* settings = SettingsStore::userSettings())
            settings->setValue (SettingsKeys::roomSize, i + 1);

        SettingsStore::saveIfNeeded();
        return;
    }
}

void V71Panel::applySwitch (bool on)
{
    picture.setImage (on ? pictureOn : pictureOff);
    engine->surroundMode = on ? 1 : 0;

    SettingsStore::storeNumber (SettingsKeys::surroundSwitch, on ? 1 : 0);
    SettingsStore::saveIfNeeded();

    // Only the way on is announced: the device then knows the program processes its audio.
    if (on)
        announceProcessingOn (device);
}

void V71Panel::showRoomSize (int size)
{
    roomSize = juce::jlimit (1, 3, size);
    surroundOutputGain.store (gainFor (roomSize), std::memory_order_relaxed);

    // Drawn at their own size, centred in the buttons; the chosen room shows its lit picture in
    // every state, the others light up under the mouse.
    for (int i = 0; i < 3; ++i)
    {
        const auto& normal = (i + 1 == roomSize) ? roomImagesSelected[i] : roomImages[i];
        const auto& lit = roomImagesSelected[i];
        roomButtons[i].setImages (false, false, true, normal, 1.0f, {}, lit, 1.0f, {}, lit, 1.0f, {});
    }
}

} // namespace zel
