// The driver settings page against the real host and its simulated device: what it shows of the
// driver's state, and what each box sends.
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "device/XmosDevice.h"
#include "protocol/ControlPacket.h"
#include "ui/pages/settings/SettingPanel.h"
#include <gtest/gtest.h>

#include "tests/support/PumpUntil.h"
#include "tests/support/TolvarHost.h"

#include <vector>

using namespace zel;
using zeltest::pumpFor;
using zeltest::TolvarHost;

namespace
{
ctl::DeviceInfo deviceInfo (XmosDevice& device)
{
    auto request = ctl::makeSettingsGet (ctl::GetDeviceInfo);
    ctl::SettingsPacket reply{};
    EXPECT_EQ (device.settingsRequest (request.data(), int (request.size()), reply.data(), int (reply.size())), 1);
    return ctl::decodeDeviceInfo (reply);
}

void settingsSet (XmosDevice& device, ctl::SettingsSubCode subCode, int32_t value)
{
    auto request = ctl::makeSettingsSet (subCode, value);
    ctl::SettingsPacket reply{};
    ASSERT_EQ (device.settingsRequest (request.data(), int (request.size()), reply.data(), int (reply.size())), 1);
}

/** Records the codes posted to the right panel. */
struct Hub : public juce::MessageListener
{
    void handleMessage (const juce::Message& m) override
    {
        if (auto* my = dynamic_cast<const MyMessage*> (&m))
            codes.push_back (my->code);
    }
    std::vector<int> codes;
};
} // namespace

TEST (SettingPanelWithHost, ShowsTheDriversRateAndBuffersAndLeavesAnUnknownRateUnselected)
{
    const struct
    {
        const char* rate;
        int rateItem;
    } cases[]{{"44100", 1}, {"48000", 2}, {"96000", 0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        TolvarHost host ({"--rate", c.rate});
        ASSERT_TRUE (host.start()) << host.output();
        XmosDevice device{host.runFolder()};
        ASSERT_TRUE (device.open());
        settingsSet (device, ctl::SetAsioBuffer, 64);
        settingsSet (device, ctl::SetUsbBuffer, 5);

        SettingPanel page (&device, nullptr);
        EXPECT_EQ (page.getRateBox().getSelectedId(), c.rateItem);
        EXPECT_EQ (page.getAsioBufferBox().getSelectedId(), 2);
        EXPECT_EQ (page.getTransferBufferBox().getSelectedId(), 5);
    }
}

TEST (SettingPanelWithHost, EachBoxReachesTheDriverAndOnlyRateAndAsioBufferResetTheEffects)
{
    TolvarHost host;
    ASSERT_TRUE (host.start()) << host.output();
    XmosDevice device{host.runFolder()};
    ASSERT_TRUE (device.open());

    Hub hub;
    SettingPanel page (&device, &hub);

    const struct
    {
        const char* what;
        juce::ComboBox& box;
        int item;
        int ctl::DeviceInfo::*field;
        int expected;
        bool resetsEffects;
    } cases[]{{"rate 44100", page.getRateBox(), 1, &ctl::DeviceInfo::sampleRate, 44100, true},
              {"rate 48000", page.getRateBox(), 2, &ctl::DeviceInfo::sampleRate, 48000, true},
              {"ASIO 64", page.getAsioBufferBox(), 2, &ctl::DeviceInfo::asioBuffer, 64, true},
              {"ASIO 256", page.getAsioBufferBox(), 4, &ctl::DeviceInfo::asioBuffer, 256, true},
              {"transfer 3 ms", page.getTransferBufferBox(), 3, &ctl::DeviceInfo::usbBuffer, 3, false},
              {"transfer 8 ms", page.getTransferBufferBox(), 8, &ctl::DeviceInfo::usbBuffer, 8, false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        hub.codes.clear();
        c.box.setSelectedId (c.item, juce::sendNotificationSync);
        EXPECT_EQ (deviceInfo (device).*c.field, c.expected);
        pumpFor (50);
        EXPECT_EQ (hub.codes, c.resetsEffects ? std::vector<int>{MessageCodes::effectsReset} : std::vector<int>{});
    }
}

TEST (SettingPanelWithHost, WithoutADeviceNothingIsSelectedAndAChangeFailsQuietly)
{
    TolvarHost host; // not started: no device published
    XmosDevice device{host.runFolder()};
    SettingPanel page (&device, nullptr);
    EXPECT_EQ (page.getRateBox().getSelectedId(), 0);
    page.getRateBox().setSelectedId (1, juce::sendNotificationSync);
    page.refresh();
    EXPECT_EQ (page.getAsioBufferBox().getSelectedId(), 0);
}
