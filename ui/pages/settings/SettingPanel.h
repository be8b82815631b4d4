// The driver settings page of the right panel: sample rate, ASIO buffer and USB transfer buffer
// (the settings window opens from the top panel).
#pragma once

#include "device/MyDevice.h"
#include "ui/pages/TitledPage.h"

namespace zel
{

/** Shows the driver's state after refresh() and sends each change to the driver at once. A rate
    or ASIO buffer change also posts the effects reset (67) to the right panel: the engine lets go
    of the stream the driver rebuilds and opens the new one. */
class SettingPanel : public TitledPage, private juce::Button::Listener, private juce::ComboBox::Listener
{
public:
    /** The pointers are borrowed from the right panel and outlive the page. */
    SettingPanel (MyDevice* deviceGiven, juce::MessageListener* hubGiven);
    ~SettingPanel() override;

    void paint (juce::Graphics& g) override;

    /** Selects, without notification, the items matching the driver's state ('3'); a value
        outside a box's items leaves that box as it was. Nothing happens without an open device. */
    void refresh();

    juce::ComboBox& getRateBox() noexcept { return rateBox; }
    juce::ComboBox& getAsioBufferBox() noexcept { return asioBox; }
    juce::ComboBox& getTransferBufferBox() noexcept { return transferBox; }

private:
    void buttonClicked (juce::Button*) override {}
    void comboBoxChanged (juce::ComboBox* box) override;

    MyDevice* device;
    juce::MessageListener* hub;

    juce::GroupComponent frame;
    juce::Label rateLabel, asioLabel, transferLabel, hint;
    juce::ComboBox rateBox, asioBox, transferBox;
};

} // namespace zel
