// The driver settings page against the real host and its simulated device: what it shows of the
// driver's state, what each box sends, and the main window's engine running on at a new rate or
// ASIO buffer.
#include "app/supervision/ProgramDevice.h"
#include "app/window/MainComponent.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "device/XmosDevice.h"
#include "protocol/ControlPacket.h"
#include "ui/pages/settings/SettingPanel.h"
#include "ui/panels/RightPanel.h"
#include "ui/panels/TopPanel.h"
#include <gtest/gtest.h>

#include "tests/support/HostControl.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TolvarHost.h"

#include <atomic>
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
    // EXPECT is used because an ASSERT cannot leave a function that returns a value. After a
    // failed request the reply, zeroed beforehand, is still decoded.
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

/** A second engine callback: counts the blocks since the engine's device last started, and how
    it started. */
struct BlockCounter final : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        // The device manager mixes the output of its callbacks together, so this one writes
        // silence; whatever was left in the buffers would otherwise be added to the engine's
        // sound.
        for (int c = 0; c < numOutputs; ++c)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);
        ++blocks;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        // The order matters to a reader on another thread: starts goes up last, so whoever sees
        // the new count also finds the new rate and buffer size, and a block count that began
        // again at zero.
        rate = device->getCurrentSampleRate();
        bufferSize = device->getCurrentBufferSizeSamples();
        blocks = 0;
        ++starts;
    }

    void audioDeviceStopped() override {}

    std::atomic<int> blocks{0}, starts{0}, bufferSize{0};
    std::atomic<double> rate{0.0};
};
} // namespace

TEST (SettingPanelWithHost, ShowsTheDriversRateAndBuffersAndLeavesAnUnknownRateUnselected)
{
    // A ComboBox returns item id 0 when nothing is selected: at 96000 the rate box must stay empty
    // rather than show a rate the driver is not using.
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
        // Both values are set before the page exists and refresh is never called, so the
        // constructor itself has to read them. The ASIO box numbers its choices, 64 being item 2,
        // while the transfer box uses the value as the id.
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

    // The rows run in turn on one page, and a ComboBox sends nothing when its current item is
    // picked again. Each row must therefore choose an item that the box is not already showing.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        hub.codes.clear();
        c.box.setSelectedId (c.item, juce::sendNotificationSync);
        // The synchronous notification runs the page's handler inside setSelectedId, so the driver
        // must have the value at once. The effects reset is a posted message and needs the pump
        // below before the hub has it.
        EXPECT_EQ (deviceInfo (device).*c.field, c.expected);
        pumpFor (50);
        // Whole vectors are compared, so a reset sent twice fails as well as a missing one, and a
        // transfer buffer change must leave the list empty.
        EXPECT_EQ (hub.codes, c.resetsEffects ? std::vector<int>{MessageCodes::effectsReset} : std::vector<int>{});
    }
}

TEST (SettingPanelWithHost, WithoutADeviceNothingIsSelectedAndAChangeFailsQuietly)
{
    TolvarHost host; // not started: no device published
    XmosDevice device{host.runFolder()};
    SettingPanel page (&device, nullptr);
    EXPECT_EQ (page.getRateBox().getSelectedId(), 0);
    // Going from no selection to item 1 is a real change, so the box notifies the page although
    // there is no driver to reach. The refresh afterwards must cope with the same silence.
    page.getRateBox().setSelectedId (1, juce::sendNotificationSync);
    page.refresh();
    EXPECT_EQ (page.getAsioBufferBox().getSelectedId(), 0);
}

// The page's change goes to the driver, which rebuilds its stream; the effects reset (67) then
// closes the engine, which must open again at the new setting and run.
TEST (SettingPanelWithHost, TheEngineRunsAgainAtTheRateOrAsioBufferChosen)
{
    TolvarHost host ({"--rate", "48000"});
    ASSERT_TRUE (host.start()) << host.output();
    zeltest::HostControl control (host.runFolder());
    ASSERT_TRUE (control.isOpen());
    ASSERT_TRUE (ctl::isSuccess (control.settingsSet (ctl::SetAsioBuffer, 128)));

    BlockCounter counter; // outlives the engine it is added to
    MainComponent main (createProgramDevice());
    auto& panel = main.getRightPanel();
    auto& engine = panel.getAudioEngine();
    auto& page = dynamic_cast<SettingPanel&> (panel.getPage (RightPanel::settings));
    engine.addAudioCallback (&counter);

    // The device pointer is null while the engine is closed, hence the first check. More than 50
    // blocks shows a stream that keeps going, not one that merely opened: 51 blocks of 128 frames
    // at 48000 Hz are about 0.14 s.
    const auto runsWith = [&] (double rate, int bufferSize)
    {
        auto* audioDevice = engine.getCurrentAudioDevice();
        return audioDevice != nullptr && audioDevice->isPlaying() && counter.rate.load() == rate &&
               counter.bufferSize.load() == bufferSize && counter.blocks.load() > 50;
    };
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return main.getTopPanel().isConnected() && runsWith (48000, 128); }))
        << "the engine did not open at arrival\n"
        << host.output();

    // The changes add up, so each row also states the setting it leaves alone: after 44100 with
    // 128 frames, choosing 64 keeps 44100, and returning to 48000 keeps 64.
    const struct
    {
        const char* what;
        juce::ComboBox& box;
        int item;
        int rate, asioBuffer;
    } cases[]{{"rate 44100", page.getRateBox(), 1, 44100, 128},
              {"ASIO 64", page.getAsioBufferBox(), 2, 44100, 64},
              {"rate 48000", page.getRateBox(), 2, 48000, 64}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Read before the change, so that the wait below asks for a start that came after it and
        // not only for matching numbers.
        const auto startsBefore = counter.starts.load();
        c.box.setSelectedId (c.item, juce::sendNotificationSync);

        const auto info = control.deviceInfo();
        EXPECT_EQ (info.sampleRate, c.rate);
        EXPECT_EQ (info.asioBuffer, c.asioBuffer);
        ASSERT_TRUE (zeltest::pumpUntil (
            [&] { return counter.starts.load() > startsBefore && runsWith (c.rate, c.asioBuffer); }))
            << "the engine does not run at " << c.rate << " Hz with " << c.asioBuffer << " frames";
        EXPECT_EQ (main.getTopPanel().getAudioProblem(), "");
    }
}
