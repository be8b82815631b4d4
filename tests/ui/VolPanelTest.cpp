// The volume page against the real host with its simulated device: every slider and switch
// change reaches the driver and reads back from it, the noise settings survive in the store,
// and the arrival step's mixer state shows without going back to the device.
#include "ui/pages/volume/VolPanel.h"
#include "app/window/MainComponent.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "device/XmosDevice.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "ui/panels/RightPanel.h"
#include "ui/panels/TopPanel.h"
#include <gtest/gtest.h>

#include "tests/support/HostControl.h"
#include "tests/support/PrivateSettingsStore.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TolvarHost.h"

#include <cstdlib>
#include <functional>
#include <optional>

using namespace zel;
using zeltest::HostControl;
using zeltest::TolvarHost;

namespace
{
/** The real device, counting the requests that reach it. */
struct CountingDevice : MyDevice
{
    // The device is given the run folder of the host under test, so it reaches that host and no
    // other.
    explicit CountingDevice (std::filesystem::path runFolder) : real (std::move (runFolder)) {}

    bool open() override { return real.open(); }
    int close() override { return real.close(); }
    bool isOpen() override { return real.isOpen(); }
    // Counted before the call is forwarded, so a request that fails adds one as well. The three
    // request methods count, while open, close and isOpen do not: `requests` measures traffic
    // alone.
    int passthroughRequest (const void* rq, int rqLength, void* rp, int rpLength) override
    {
        ++requests;
        return real.passthroughRequest (rq, rqLength, rp, rpLength);
    }
    int settingsRequest (const void* rq, int rqLength, void* rp, int rpLength) override
    {
        ++requests;
        return real.settingsRequest (rq, rqLength, rp, rpLength);
    }
    int controlTransfer (int f, int rq, int v, int i, int l, void* b, uint8_t d) override
    {
        ++requests;
        return real.controlTransfer (f, rq, v, i, l, b, d);
    }

    XmosDevice real;
    // Nothing sets this back to 0. A test either takes a copy and compares with it later, or
    // expects 0 from the page's construction onwards.
    int requests = 0;
};

/** A settings store of the test's own under a private home folder. */
class VolumePage : public ::testing::Test
{
protected:
    juce::PropertiesFile& store() { return privateStore.settings(); }

    /** What the file on disk holds for `key` (empty when absent). */
    juce::String savedValue (const char* key)
    {
        // A fresh PropertiesFile loads what has been saved so far, so a value that sits unsaved in
        // store() does not show here. A missing key gives the text "<absent>", which cannot pass
        // for a stored "0" or "1".
        juce::PropertiesFile onDisk (SettingsStore::makeOptions());
        return onDisk.getValue (key, "<absent>");
    }

    // Declared before the engine, so the private store is set up first and outlives it.
    zeltest::PrivateSettingsStore privateStore;
    SpecialAudioMgr engine;
};

/** The page's store, a running host, the program's control channel to it and the counted
    device the page talks through. */
class VolumePageWithHost : public VolumePage
{
protected:
    // A skip or a failed ASSERT in here keeps the test body from running, so the tests may use
    // `control` and `device` without checking the pointers.
    void SetUp() override
    {
        VolumePage::SetUp();
        if (!TolvarHost::isBuilt())
            GTEST_SKIP() << "the host is not built";
        // The host has to run before the next two are opened: both connect through its run folder.
        ASSERT_TRUE (host.start()) << host.output();
        control = std::make_unique<HostControl> (host.runFolder());
        ASSERT_TRUE (control->isOpen());
        device = std::make_unique<CountingDevice> (host.runFolder());
        ASSERT_TRUE (device->open());
    }

    // Members are destroyed in reverse order, so the device and the control channel go before the
    // host they talk to.
    TolvarHost host;
    std::unique_ptr<HostControl> control;
    std::unique_ptr<CountingDevice> device;
};
} // namespace

// Runs the 4 switch texts against the 5 strength texts, 20 pages in all, so a bad value under one
// key is also shown not to disturb the other key.
TEST_F (VolumePage, StoredNoiseSettingsDecideTheSwitchAndTheStrengthAtStartUp)
{
    struct Switch
    {
        const char* stored;
        bool on;
    };
    // A null entry stands for a key that is not stored, which counts as on. Of the stored texts
    // "1" means on, while "0" and "yes" both mean off.
    const Switch switches[]{{nullptr, true}, {"0", false}, {"1", true}, {"yes", false}};

    struct Strength
    {
        const char* stored;
        double slider;
        float strength;
    };
    // 150 and -5 leave the construction value; 0 applies 0 while the slider stops at its 1.
    const Strength strengths[]{{nullptr, 100, 100}, {"0", 1, 0}, {"37.0", 37, 37}, {"150", 100, 100}, {"-5", 100, 100}};

    for (const auto& sw : switches)
        for (const auto& st : strengths)
        {
            SCOPED_TRACE (juce::String (sw.stored ? sw.stored : "absent") + " / " + (st.stored ? st.stored : "absent"));
            // The store lives through all the passes, so without this a null entry would find the
            // value of the pass before.
            store().clear();
            if (sw.stored)
                store().setValue (SettingsKeys::noiseSwitch, sw.stored);
            if (st.stored)
                store().setValue (SettingsKeys::noiseStrength, st.stored);
            // The engine starts at the opposite of what is expected, so the check below passes
            // only if building the page sets the flag. For "0" it starts true and has to end
            // false.
            engine.denoiseEnabled = !sw.on;

            VolPanel page (nullptr, engine, nullptr);
            EXPECT_EQ (page.getNoiseSwitch().getToggleState(), sw.on);
            EXPECT_EQ (engine.denoiseEnabled.load(), sw.on);
            EXPECT_EQ (page.getStrengthSlider().getValue(), st.slider);
            EXPECT_EQ (page.getAppliedStrength(), st.strength);
        }
}

TEST_F (VolumePage, NoiseSwitchAndStrengthAreStoredWhateverWayTheyChange)
{
    VolPanel page (nullptr, engine, nullptr);
    auto& noise = page.getNoiseSwitch();
    auto& strength = page.getStrengthSlider();

    // The switch is written to the file at once, off as "0" rather than nothing.
    noise.setToggleState (false, juce::sendNotificationSync);
    // The synchronous notification runs the page's handler before setToggleState returns, so the
    // result can be checked without pumping messages.
    EXPECT_FALSE (engine.denoiseEnabled.load());
    EXPECT_EQ (savedValue (SettingsKeys::noiseSwitch), "0");
    noise.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (engine.denoiseEnabled.load());
    EXPECT_EQ (savedValue (SettingsKeys::noiseSwitch), "1");

    // A drag applies the strength on every step and stores it (and writes the file) at its end.
    page.sliderDragStarted (&strength);
    // The drag is played by calling the listener methods around two value changes; 60 and 55 are
    // its steps, and 55, the last one, is what must be stored.
    strength.setValue (60, juce::sendNotificationSync);
    EXPECT_EQ (page.getAppliedStrength(), 60.0f);
    strength.setValue (55, juce::sendNotificationSync);
    page.sliderDragEnded (&strength);
    // Compared as a number, so the test does not depend on whether the text reads "55" or "55.0".
    EXPECT_EQ (savedValue (SettingsKeys::noiseStrength).getDoubleValue(), 55.0);

    // Arrow keys and typed values change the value without any drag: the strength is stored
    // all the same, so the next start keeps it.
    strength.setValue (23, juce::sendNotificationSync);
    EXPECT_EQ (page.getAppliedStrength(), 23.0f);
    // Outside a drag the test asks only that the value is in the store, not that the page writes
    // the file itself, so it saves before reading the disk.
    store().saveIfNeeded();
    EXPECT_EQ (savedValue (SettingsKeys::noiseStrength).getDoubleValue(), 23.0);

    // A second page built on the same store plays the next start of the program.
    VolPanel next (nullptr, engine, nullptr);
    EXPECT_EQ (next.getStrengthSlider().getValue(), 23.0);
    EXPECT_EQ (next.getAppliedStrength(), 23.0f);
}

// A change goes from the page through the counting device to the host and is read back over the
// separate control channel, so reading back adds nothing to the request count. One page serves the
// whole table, so each row starts from what the row before left.
TEST_F (VolumePageWithHost, EveryChangeReachesTheDriverAndReadsBack)
{
    // These references hide the fixture's pointers of the same names.
    auto& control = *this->control;
    auto& device = *this->device;
    VolPanel page (&device, engine, nullptr);

    struct Case
    {
        const char* what;
        std::function<void()> change;
        std::function<int32_t (const ctl::MixerState&)> readBack;
        int32_t expected;
        // The switch rows set this to false, because the 1 of a monitor that is on would fail the
        // even-number check.
        bool isLevel = true;
    };
    // Levels step by 2: an odd value typed in reaches the driver as an even one.
    const Case cases[]{
        {"headphones 42", [&] { page.getHeadphoneSlider().setValue (42, juce::sendNotificationSync); },
         [] (const ctl::MixerState& m) { return m.playmainvol; }, 42},
        {"headphones 0", [&] { page.getHeadphoneSlider().setValue (0, juce::sendNotificationSync); },
         [] (const ctl::MixerState& m) { return m.playmainvol; }, 0},
        {"headphones 77", [&] { page.getHeadphoneSlider().setValue (77, juce::sendNotificationSync); },
         [] (const ctl::MixerState& m) { return m.playmainvol; }, 78},
        {"microphone 30", [&] { page.getMicrophoneSlider().setValue (30, juce::sendNotificationSync); },
         [] (const ctl::MixerState& m) { return m.recmainvol; }, 30},
        {"microphone 100", [&] { page.getMicrophoneSlider().setValue (100, juce::sendNotificationSync); },
         [] (const ctl::MixerState& m) { return m.recmainvol; }, 100},
        {"monitor on", [&] { page.getMonitorSwitch().setToggleState (true, juce::sendNotificationSync); },
         [] (const ctl::MixerState& m) { return m.switchMonitor; }, 1, false},
        {"monitor off", [&] { page.getMonitorSwitch().setToggleState (false, juce::sendNotificationSync); },
         [] (const ctl::MixerState& m) { return m.switchMonitor; }, 0, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = device.requests;
        // A juce slider or button notifies only when its value really changes. Neighbouring rows
        // for the same control therefore need different values, or no request goes out and the
        // count below fails.
        c.change();
        EXPECT_EQ (device.requests, before + 1) << "one request per change";
        const auto state = control.mixerState();
        EXPECT_EQ (c.readBack (state), c.expected);
        if (c.isLevel)
            EXPECT_EQ (c.readBack (state) % 2, 0) << "levels step by 2";
    }

    // The noise controls are the program's own: nothing goes to the device for them.
    const auto before = device.requests;
    // Both are real changes: with an empty store the page starts with the switch on and the
    // strength at 100.
    page.getNoiseSwitch().setToggleState (false, juce::sendNotificationSync);
    page.getStrengthSlider().setValue (40, juce::sendNotificationSync);
    EXPECT_EQ (device.requests, before);

    // Without the device the controls still move, and nothing is sent.
    device.close();
    page.getHeadphoneSlider().setValue (20, juce::sendNotificationSync);
    page.getMonitorSwitch().setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (device.requests, before);
    // The driver still holds what the table left: 78 from the typed 77, and below it 0 from
    // "monitor off".
    EXPECT_EQ (control.mixerState().playmainvol, 78);
    EXPECT_EQ (control.mixerState().switchMonitor, 0);

    // A page without a device has nothing to check afterwards; the point is that moving its
    // controls does not touch the null pointer.
    VolPanel noDevice (nullptr, engine, nullptr);
    noDevice.getHeadphoneSlider().setValue (20, juce::sendNotificationSync);
    noDevice.getMonitorSwitch().setToggleState (true, juce::sendNotificationSync);
}

// The control channel changes the driver's state and the test hands that state to the page, so the
// page has no reason to ask the device for it.
TEST_F (VolumePageWithHost, TheDriversMixerStateShowsWithoutGoingBackToTheDevice)
{
    auto& control = *this->control;
    auto& device = *this->device;
    VolPanel page (&device, engine, nullptr);

    ASSERT_EQ (control.settingsSet (ctl::SetVolume, ctl::VolumePlayMain, 64), 0);
    ASSERT_EQ (control.settingsSet (ctl::SetVolume, ctl::VolumeRecMain, 18), 0);
    ASSERT_EQ (control.settingsSet (ctl::SetSwitchMonitor, 1), 0);
    page.applyMixerState (control.mixerState());
    EXPECT_EQ (page.getHeadphoneSlider().getValue(), 64.0);
    EXPECT_EQ (page.getMicrophoneSlider().getValue(), 18.0);
    EXPECT_TRUE (page.getMonitorSwitch().getToggleState());

    // Levels the page cannot show leave the sliders as they are.
    ASSERT_EQ (control.settingsSet (ctl::SetVolume, ctl::VolumePlayMain, 150), 0);
    ASSERT_EQ (control.settingsSet (ctl::SetSwitchMonitor, 0), 0);
    auto state = control.mixerState();
    // The 150 above was accepted by the driver, while this -1 is put into the local copy alone.
    // Between them they try both ends of the range.
    state.recmainvol = -1;
    page.applyMixerState (state);
    EXPECT_EQ (page.getHeadphoneSlider().getValue(), 64.0);
    EXPECT_EQ (page.getMicrophoneSlider().getValue(), 18.0);
    // A refused level does not hold up the rest of the state: the switch follows although both
    // levels were out of range.
    EXPECT_FALSE (page.getMonitorSwitch().getToggleState());

    // The counter was not touched since the fixture made the device, so this covers the page's
    // constructor as well as both applied states.
    EXPECT_EQ (device.requests, 0);
    // The refused 150 is still in the driver, so the page did not write its own 64 back.
    EXPECT_EQ (control.mixerState().playmainvol, 150);
}

TEST_F (VolumePage, TheProductLogoIsDrawnOnlyWhileTheFlagIsSet)
{
    VolPanel page (nullptr, engine, nullptr);
    page.setBounds (0, 0, 850, 620);
    const juce::Rectangle<int> logoArea (VolPanel::logoPosition.x, VolPanel::logoPosition.y, 320, 400);

    // Counts the pixels that are not fully transparent. This works because the page itself paints
    // nothing in that area, which the first check for 0 confirms.
    auto inkIn = [&]
    {
        const auto shot = page.createComponentSnapshot (logoArea);
        int ink = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
                ink += shot.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        return ink;
    };

    EXPECT_EQ (inkIn(), 0);
    page.setProductLogo (true);
    EXPECT_GT (inkIn(), 100) << "imgs/vols/tamblor.png beside the test";
    page.setProductLogo (false);
    EXPECT_EQ (inkIn(), 0);
}

TEST_F (VolumePage, TheMainWindowsArrivalShowsTheDriversLevelsAndTheLogoOfOurModelOnly)
{
    if (!TolvarHost::isBuilt())
        GTEST_SKIP() << "the host is not built";

    struct Model
    {
        const char* what;
        // Passed to the host on its command line; an empty list leaves the host's own product id,
        // the one that gets the logo.
        std::vector<std::string> arguments;
        bool logo;
    };
    const Model models[]{{"our model", {}, true}, {"another product id", {"--pid", "6003"}, false}};

    for (const auto& model : models)
    {
        SCOPED_TRACE (model.what);
        TolvarHost host (model.arguments);
        ASSERT_TRUE (host.start()) << host.output();
        {
            // The levels are set before the window exists, and this channel is closed again by
            // then, so the page can have them only from its own arrival step.
            HostControl control (host.runFolder());
            ASSERT_TRUE (control.isOpen());
            ASSERT_EQ (control.settingsSet (ctl::SetVolume, ctl::VolumePlayMain, 36), 0);
            ASSERT_EQ (control.settingsSet (ctl::SetVolume, ctl::VolumeRecMain, 52), 0);
            ASSERT_EQ (control.settingsSet (ctl::SetSwitchMonitor, 1), 0);
        }

        // The window takes ownership of the device. It is declared after the host, so it is
        // destroyed while the host object still exists.
        MainComponent main (std::make_unique<XmosDevice> (host.runFolder()));
        auto& page = main.getRightPanel().getVolumePage();
        // The levels are read straight after this without further pumping, so the page must be
        // filled by the time the top panel reports the connection.
        ASSERT_TRUE (zeltest::pumpUntil ([&] { return main.getTopPanel().isConnected(); }));
        EXPECT_EQ (page.getHeadphoneSlider().getValue(), 36.0);
        EXPECT_EQ (page.getMicrophoneSlider().getValue(), 52.0);
        EXPECT_TRUE (page.getMonitorSwitch().getToggleState());
        EXPECT_EQ (page.getProductLogo(), model.logo);

        // For our model the logo has to disappear with the device; for the other id it was never
        // shown and must stay off.
        host.unplug();
        ASSERT_TRUE (zeltest::pumpUntil ([&] { return !main.getTopPanel().isConnected(); }));
        EXPECT_FALSE (page.getProductLogo());
    }
}
