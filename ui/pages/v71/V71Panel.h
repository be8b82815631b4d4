// The virtual 7.1 page: the surround switch and the room size.
#pragma once

#include "device/MyDevice.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "ui/pages/TitledPage.h"
#include "ui/panels/MyToggle.h"

namespace zel
{

/** Switches the engine's surround processing on and off and picks the room size the surround
    processor applies as its output gain. Both choices are stored at once and restored when the
    page is built; turning surround on also tells the device that the program processes. */
class V71Panel : public TitledPage, private juce::Button::Listener
{
public:
    enum RoomSize
    {
        small = 1,
        medium = 2,
        large = 3
    };

    /** The pointers are borrowed from the right panel and outlive the page. */
    V71Panel (SpecialAudioMgr& engineGiven, MyDevice* deviceGiven);
    ~V71Panel() override;

    void paint (juce::Graphics& g) override;
    void reloadTexts() override;

    /** The device asked the program to stop processing (code 72): the switch goes off as if
        the user had clicked it, so that the choice is stored too. */
    void switchOffFromDevice();

    int getRoomSize() const noexcept { return roomSize; }
    juce::ToggleButton& getSwitch() noexcept { return surroundSwitch; }
    juce::Button& getRoomButton (RoomSize size) noexcept;
    const juce::Image& getPicture() const noexcept { return picture.getImage(); }
    const juce::Label& getRoomLabel() const noexcept { return roomLabel; }

private:
    void buttonClicked (juce::Button* button) override;
    void applySwitch (bool on);
    void showRoomSize (int size);

    SpecialAudioMgr* engine;
    MyDevice* device;

    MyToggle surroundSwitch;
    juce::ImageComponent picture;
    juce::ImageButton roomButtons[3];
    juce::Label roomLabel;

    juce::Image pictureOff, pictureOn, background;
    juce::Image roomImages[3], roomImagesSelected[3];
    int roomSize = medium;
};

} // namespace zel
