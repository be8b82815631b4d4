/*
 * Shows three driver settings in combo boxes and writes a changed one back to the device. The
 * constructor fills the boxes, attaches the listeners and then calls refresh, which reads the
 * driver's state and selects the matching items silently. A change by the user goes through
 * comboBoxChanged, which builds one request for the box concerned. The item ids link the two
 * directions, so refresh and comboBoxChanged must agree on what each id means.
 */
#include "SettingPanel.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "protocol/ControlPacket.h"

namespace zel
{

namespace
{
// The item id in the ASIO box is the index here plus one, since a combo box keeps id 0 for no
// selection. Adding a size means changing the loops and the clamp that use 4.
constexpr int asioBufferSizes[]{32, 64, 128, 256};

// The labels are written as UTF-8 bytes, which a plain juce::String constructor would not decode.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}
} // namespace

SettingPanel::SettingPanel (MyDevice* deviceGiven, juce::MessageListener* hubGiven)
    : TitledPage (44, Background::filled), device (deviceGiven), hub (hubGiven)
{
    // "Driver parameters:"
    frame.setText (utf8 ("\xe9\xa9\xb1\xe5\x8a\xa8\xe5\x8f\x82\xe6\x95\xb0\xe8\xae\xbe\xe7\xbd\xae:"));
    frame.setBounds (20, 20, 300, 200);
    frame.setColour (juce::GroupComponent::textColourId, juce::Colours::black);
    frame.setColour (juce::GroupComponent::outlineColourId, juce::Colours::grey);
    addAndMakeVisible (frame);

    const struct
    {
        juce::Label& label;
        const char* text;
        juce::Rectangle<int> bounds;
    } labels[]{
        {rateLabel, "\xe9\x87\x87\xe6\xa0\xb7\xe7\x8e\x87:", {50, 60, 80, 20}},      // sample rate
        {asioLabel, "ASIO\xe7\xbc\x93\xe5\x86\xb2\xe5\x8c\xba:", {50, 100, 80, 20}}, // ASIO buffer
        {transferLabel, "\xe4\xbc\xa0\xe8\xbe\x93\xe7\xbc\x93\xe5\x86\xb2\xe5\x8c\xba:", {50, 140, 80, 20}}, // transfer
        // "If unsure, keep the defaults"
        {hint,
         "\xe5\xa6\x82\xe6\x9e\x9c\xe4\xb8\x8d\xe4\xbc\x9a\xe8\xae\xbe\xe7\xbd\xae,\xe8\xaf\xb7\xe4\xbf\x9d\xe6\x8c\x81"
         "\xe9\xbb\x98\xe8\xae\xa4\xe8\xae\xbe\xe7\xbd\xae",
         {50, 190, 200, 20}},
    };
    for (const auto& l : labels)
    {
        l.label.setText (utf8 (l.text), juce::dontSendNotification);
        l.label.setColour (juce::Label::textColourId, juce::Colours::black);
        l.label.setBounds (l.bounds);
        addAndMakeVisible (l.label);
    }

    rateBox.addItem ("44100", 1);
    rateBox.addItem ("48000", 2);
    for (int i = 0; i < 4; ++i)
        asioBox.addItem (juce::String (asioBufferSizes[i]), i + 1);
    // Here the id is the number of milliseconds itself, so it is sent and compared without a
    // table.
    for (int ms = 1; ms <= 8; ++ms)
        transferBox.addItem (juce::String (ms) + "ms", ms);

    const struct
    {
        juce::ComboBox& box;
        int y;
    } boxes[]{{rateBox, 60}, {asioBox, 100}, {transferBox, 140}};
    for (const auto& b : boxes)
    {
        b.box.setBounds (140, b.y, 100, 20);
        b.box.addListener (this);
        addAndMakeVisible (b.box);
    }

    refresh();
}

SettingPanel::~SettingPanel()
{
    for (auto* box : {&rateBox, &asioBox, &transferBox})
        box->removeListener (this);
}

// The base class's paint is not called, so the page's own painting is this fill alone.
void SettingPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}

void SettingPanel::refresh()
{
    if (device == nullptr || !device->isOpen())
        return;

    auto request = ctl::makeSettingsGet (ctl::GetDeviceInfo);
    ctl::SettingsPacket reply{};
    // A negative result means the request failed; the boxes then keep their selection.
    if (device->settingsRequest (request.data(), (int)request.size(), reply.data(), (int)reply.size()) < 0)
        return;

    // A field that cannot be read becomes 0, which matches no item below, so only its own box is
    // left alone.
    const auto rate = ctl::readI32 (reply, ctl::settings::infoSampleRate).value_or (0);
    const auto asio = ctl::readI32 (reply, ctl::settings::infoAsioBuffer).value_or (0);
    const auto usb = ctl::readI32 (reply, ctl::settings::infoUsbBuffer).value_or (0);

    if (rate == 44100 || rate == 48000)
        rateBox.setSelectedId (rate == 44100 ? 1 : 2, juce::dontSendNotification);
    // For example, a driver buffer of 128 is found at index 2 and selects id 3.
    for (int i = 0; i < 4; ++i)
        if (asio == asioBufferSizes[i])
            asioBox.setSelectedId (i + 1, juce::dontSendNotification);
    // No notification is sent here or above: otherwise reading the state would send it straight
    // back to the driver through comboBoxChanged.
    if (usb >= 1 && usb <= 8)
        transferBox.setSelectedId (usb, juce::dontSendNotification);
}

void SettingPanel::comboBoxChanged (juce::ComboBox* box)
{
    const auto id = box->getSelectedId();
    if (id == 0 || device == nullptr)
        return;

    ctl::SettingsPacket request{};
    if (box == &rateBox)
        request = ctl::makeSettingsSet (ctl::SetSampleRate, id == 1 ? 44100 : 48000);
    else if (box == &asioBox)
        request = ctl::makeSettingsSet (ctl::SetAsioBuffer, asioBufferSizes[juce::jlimit (1, 4, id) - 1]);
    else if (box == &transferBox)
        request = ctl::makeSettingsSet (ctl::SetUsbBuffer, id);
    else
        return;

    // Posted, so handled after the request below has reached the driver: the engine then
    // closes and reopens at the new setting.
    if (box != &transferBox && hub != nullptr)
        hub->postMessage (new MyMessage (MessageCodes::effectsReset));

    // Results are ignored: an absent device fails quietly, and the next refresh shows the truth.
    ctl::SettingsPacket reply{};
    // The reply's content is not read; the buffer is there because the call takes one.
    device->settingsRequest (request.data(), (int)request.size(), reply.data(), (int)reply.size());
}

} // namespace zel
