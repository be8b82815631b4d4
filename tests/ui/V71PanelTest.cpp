// The virtual 7.1 page with the real engine and the program's own pictures (this test lives
// beside the program): what the user's choice does to the engine, what is stored and restored,
// what the device is told, and the device asking the program to stop processing.
#include "ui/pages/v71/V71Panel.h"
#include "app/supervision/ProgramDevice.h"
#include "app/window/MainComponent.h"
#include "base/LanguageTables.h"
#include "base/ProgramFolder.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "device/XmosDevice.h"
#include "protocol/ControlPacket.h"
#include "surround/SurroundOutputGain.h"
#include "ui/panels/RightPanel.h"
#include "ui/panels/TopPanel.h"
#include <gtest/gtest.h>

#include "tests/support/PrivateSettingsStore.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/TolvarHost.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace zel;
using zeltest::RecordingDevice;

namespace
{
// Looks at one pixel in three along both axes, which for a 440 x 330 picture is 147 x 110 samples.
// That tells the page's pictures apart quickly, but a difference lying between the samples goes
// unnoticed.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    // Checking a alone is enough: an invalid b has empty bounds, which cannot equal those of a
    // valid a. Two pictures that both failed to load thus do not pass as the same.
    if (!a.isValid() || a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); y += 3)
        for (int x = 0; x < a.getWidth(); x += 3)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// The settings store under a temporary home folder, so the user's own file is never touched.
class V71Page : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (ProgramFolder::file ("imgs/v71/71-center.png").existsAsFile()) << "runs beside the program";
    }

    // The gain is shared by the whole process, so it is put back to 2, the value that goes with
    // the medium room, or the last test's room would leak into the next.
    void TearDown() override { surroundOutputGain = 2.0f; }

    void restart() { privateStore.restart(); }
    juce::PropertiesFile& settings() { return privateStore.settings(); }
    // For the saved value as opposed to the one held in memory. The tests expect "absent" for a
    // key that has not been stored.
    static juce::String storedOnDisk (const char* key) { return zeltest::PrivateSettingsStore::storedOnDisk (key); }

    static void click (juce::Button& button)
    {
        button.triggerClick(); // delivered through the message loop, as a real click
        // triggerClick only posts a message, so without this pumping the checks after a click
        // would still see the state before it.
        zeltest::pumpFor (30);
    }

    // Surround shows in three places that have to agree: the switch, the engine's mode and the
    // picture. The mode must be exactly 1 or 0 here, while some tests below look at its lowest bit
    // alone.
    static void expectSurround (V71Panel& page, SpecialAudioMgr& engine, bool on)
    {
        EXPECT_EQ (page.getSwitch().getToggleState(), on);
        EXPECT_EQ (engine.surroundMode.load(), on ? 1 : 0);
        EXPECT_TRUE (samePixels (page.getPicture(), ProgramFolder::loadImage (on ? "imgs/v71/71-center-enable.png"
                                                                                 : "imgs/v71/71-center.png")));
    }

    zeltest::PrivateSettingsStore privateStore;
};
} // namespace

TEST_F (V71Page, StartsWithTheStoredChoiceAndSendsNothing)
{
    // An empty optional means that the key is not stored at all, which is a case of its own beside
    // the odd values.
    struct Switch
    {
        std::optional<juce::String> stored;
        bool on;
    };
    struct Room
    {
        std::optional<juce::String> stored;
        int size;
    };
    // Only "1" means on; a missing key, "2" and "yes" all start with surround off.
    const Switch switches[]{{{}, false}, {"0", false}, {"1", true}, {"2", false}, {"yes", false}};
    // The sizes 1 and 3 are taken as stored, while a missing key, "0" and "9" fall back to 2, the
    // medium room. Each of the five is tried with each of the five switch values, 25 starts in
    // all.
    const Room rooms[]{{{}, 2}, {"0", 2}, {"1", 1}, {"3", 3}, {"9", 2}};

    for (const auto& s : switches)
        for (const auto& r : rooms)
        {
            SCOPED_TRACE ("v71 switch " + s.stored.value_or ("absent") + ", v71 type " + r.stored.value_or ("absent"));
            // Removes what the previous combination stored, which an absent key would otherwise
            // inherit.
            settings().clear();
            if (s.stored)
                settings().setValue (SettingsKeys::surroundSwitch, *s.stored);
            if (r.stored)
                settings().setValue (SettingsKeys::roomSize, *r.stored);
            // Neither this gain nor the engine mode 2 below is a value the page may end with, so
            // the checks pass only if building the page sets both.
            surroundOutputGain = 0.5f;

            SpecialAudioMgr engine;
            engine.surroundMode = 2;
            RecordingDevice device;
            // The page takes up the stored choice while it is being built, so settings, gain and
            // engine mode must be prepared before this line.
            V71Panel page (engine, &device);

            expectSurround (page, engine, s.on);
            EXPECT_EQ (page.getRoomSize(), r.size);
            EXPECT_EQ (surroundOutputGain.load(), (float)r.size);
            EXPECT_TRUE (device.requests.empty()) << "the device's arrival announces processing, not the page";
            // With "absent" as the default, a key that the page had quietly written would show up
            // as a difference.
            EXPECT_EQ (settings().getValue (SettingsKeys::surroundSwitch, "absent"), s.stored.value_or ("absent"))
                << "start-up stores nothing";
            EXPECT_EQ (settings().getValue (SettingsKeys::roomSize, "absent"), r.stored.value_or ("absent"));
        }
}

TEST_F (V71Page, EachChoiceReachesTheEngineIsSavedAndSurvivesARestart)
{
    // One click and what must hold after it: on and room describe the page and the engine, the two
    // texts what the file contains.
    struct Step
    {
        const char* what;
        std::function<void (V71Panel&)> act;
        bool on;
        int room;
        const char* storedSwitch;
        const char* storedRoom;
    };
    // The inner function copies the size, because the parameter is gone by the time a step runs
    // it.
    const auto room = [] (V71Panel::RoomSize size) { return [size] (V71Panel& p) { click (p.getRoomButton (size)); }; };
    const auto toggle = [] (V71Panel& p) { click (p.getSwitch()); };

    // The order matters, as each step starts from what the one before it saved. "medium room while
    // off" finds surround off and the small room, and changes only the room, to "2". The first
    // step leaves the room "absent": the switch does not store a room nobody has chosen.
    const Step steps[]{
        {"surround on", toggle, true, 2, "1", "absent"},
        {"large room", room (V71Panel::large), true, 3, "1", "3"},
        {"small room", room (V71Panel::small), true, 1, "1", "1"},
        {"surround off", toggle, false, 1, "0", "1"},
        {"medium room while off", room (V71Panel::medium), false, 2, "0", "2"},
        {"medium room again", room (V71Panel::medium), false, 2, "0", "2"},
        {"surround on again", toggle, true, 2, "1", "2"},
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        {
            // This block destroys the first page and engine before the restart, so the second page
            // can learn the choice only from the settings.
            SpecialAudioMgr engine;
            RecordingDevice device;
            V71Panel page (engine, &device);
            step.act (page);

            expectSurround (page, engine, step.on);
            EXPECT_EQ (page.getRoomSize(), step.room);
            EXPECT_EQ (surroundOutputGain.load(), (float)step.room);
            // Saved at once, not 3 s later.
            EXPECT_EQ (storedOnDisk (SettingsKeys::surroundSwitch), step.storedSwitch);
            EXPECT_EQ (storedOnDisk (SettingsKeys::roomSize), step.storedRoom);
        }

        restart();
        // A gain that matches no room, so the check below proves that the new page set it and that
        // it is not left over from the click.
        surroundOutputGain = 0.5f;
        SpecialAudioMgr engine;
        RecordingDevice device;
        V71Panel page (engine, &device);
        expectSurround (page, engine, step.on);
        EXPECT_EQ (page.getRoomSize(), step.room);
        EXPECT_EQ (surroundOutputGain.load(), (float)step.room);
    }
}

TEST_F (V71Page, TheDeviceIsToldOnlyWhenSurroundGoesOnAndIsThere)
{
    SpecialAudioMgr engine;
    RecordingDevice device;
    V71Panel page (engine, &device);

    // Nothing is stored yet, so the page starts with surround off and the first click turns it on.
    click (page.getSwitch()); // on
    EXPECT_EQ (device.vendorOnRequests(), 1);
    click (page.getSwitch()); // off
    EXPECT_EQ (device.vendorOnRequests(), 1) << "nothing on the way off";
    click (page.getRoomButton (V71Panel::large));
    EXPECT_EQ (device.vendorOnRequests(), 1);
    click (page.getSwitch()); // on
    EXPECT_EQ (device.vendorOnRequests(), 2);
    // Counts requests of all kinds, so it also shows that the two switch-on requests were the only
    // ones sent.
    EXPECT_EQ (device.requests.size(), 2u);

    // Without the device surround still goes on and is stored; nothing is sent.
    click (page.getSwitch());
    // The click before this one turned surround off, so the next one turns it on with the device
    // gone.
    device.opened = false;
    click (page.getSwitch());
    expectSurround (page, engine, true);
    EXPECT_EQ (storedOnDisk (SettingsKeys::surroundSwitch), "1");
    EXPECT_EQ (device.requests.size(), 2u);
}

TEST_F (V71Page, TheDeviceAskingToStopProcessingSwitchesSurroundOffAndStoresIt)
{
    settings().setValue (SettingsKeys::surroundSwitch, 1);
    settings().setValue (SettingsKeys::roomSize, 3);
    settings().saveIfNeeded();

    RightPanel panel (nullptr);
    // Casting to a reference throws if the panel holds some other page there, so the test stops
    // instead of working on a wrong object.
    auto& page = dynamic_cast<V71Panel&> (panel.getPage (RightPanel::surround));
    auto& engine = panel.getAudioEngine();
    // Surround has to be on to begin with, or the switching off below would prove nothing.
    ASSERT_TRUE (page.getSwitch().getToggleState());
    ASSERT_EQ (engine.surroundMode.load(), 1);

    // What the main window does on code 72.
    panel.switchOffEqualiserAndSurround();

    expectSurround (page, engine, false);
    EXPECT_EQ (storedOnDisk (SettingsKeys::surroundSwitch), "0");
    EXPECT_EQ (page.getRoomSize(), 3) << "the room size stays";
    EXPECT_EQ (surroundOutputGain.load(), 3.0f);

    // Arrival afterwards keeps surround off.
    engine.deviceArrived();
    // Only the lowest bit is compared, so the check says nothing about the mode's other bits.
    EXPECT_EQ (engine.surroundMode.load() & 1, 0);

    // Surround run by the effects page while this switch is off stops too.
    engine.surroundMode = 1;
    // The switch is already off, so the engine's mode must be cleared even though the button has
    // nothing to change.
    panel.switchOffEqualiserAndSurround();
    expectSurround (page, engine, false);
}

TEST_F (V71Page, ArrivalKeepsSurroundOnThatThePageShows)
{
    settings().setValue (SettingsKeys::surroundSwitch, 1);
    RightPanel panel (nullptr);
    auto& page = dynamic_cast<V71Panel&> (panel.getPage (RightPanel::surround));
    // The counterpart to the arrival in the test before: there surround had been switched off and
    // had to stay off, here the stored choice is on and must survive.
    panel.getAudioEngine().deviceArrived();
    EXPECT_TRUE (page.getSwitch().getToggleState());
    EXPECT_EQ (panel.getAudioEngine().surroundMode.load() & 1, 1);
}

// The same through the real host: the simulated device itself counts the processing request
// (vendor 0x41) on each switch to on, and nothing on the way off.
TEST_F (V71Page, TheSimulatedDeviceReceivesTheProcessingRequestOnEachSwitchOn)
{
    if (!zeltest::TolvarHost::isBuilt())
        GTEST_SKIP() << "tolvar-zel is not built yet";

    zeltest::TolvarHost host;
    ASSERT_TRUE (host.start()) << host.output();
    XmosDevice device{host.runFolder()};
    ASSERT_TRUE (device.open());

    SpecialAudioMgr engine;
    V71Panel page (engine, &device);
    // Opening the device and building the page must not send the request, which also lets the
    // steps below compare with plain totals.
    ASSERT_EQ (host.vendorRequestCount (0x41), 0) << host.output();

    const struct
    {
        const char* what;
        bool on;
        // The total since the host started, not the number for this step: "off" keeps it at 1 and
        // "on again" brings it to 2.
        int requests;
    } steps[]{{"on", true, 1}, {"off", false, 1}, {"on again", true, 2}};

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        click (page.getSwitch());
        expectSurround (page, engine, step.on);
        EXPECT_EQ (host.vendorRequestCount (0x41), step.requests);
    }
}

// The whole way with the real host and its simulated device: the device's event (its vendor
// request 0x42 answering non-zero) makes the program switch surround off, shown and stored.
TEST_F (V71Page, TheSimulatedDevicesEventSwitchesSurroundOff)
{
    if (!zeltest::TolvarHost::isBuilt())
        GTEST_SKIP() << "tolvar-zel is not built yet";

    zeltest::TolvarHost host;
    ASSERT_TRUE (host.start()) << host.output();
    // Stored before the main window's content is built, because the page reads it then. With
    // surround on, the event below has something to switch off.
    settings().setValue (SettingsKeys::surroundSwitch, 1);

    MainComponent main (createProgramDevice());
    auto& panel = main.getRightPanel();
    auto& page = dynamic_cast<V71Panel&> (panel.getPage (RightPanel::surround));
    auto& engine = panel.getAudioEngine();
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return main.getTopPanel().isConnected(); })) << host.output();
    EXPECT_EQ (engine.surroundMode.load(), 1) << "arrival keeps the page's surround on";

    host.raiseDeviceEvent();
    // The event reaches the program through the message loop, so the test pumps until the switch
    // changes before it looks at the engine and the file.
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return !page.getSwitch().getToggleState(); }));
    expectSurround (page, engine, false);
    EXPECT_EQ (storedOnDisk (SettingsKeys::surroundSwitch), "0");

    // The user turns it on again: it stays on.
    click (page.getSwitch());
    // Leaves time for the event raised above to act a second time, which would switch surround off
    // again.
    zeltest::pumpFor (300);
    expectSurround (page, engine, true);
}

TEST_F (V71Page, TextsComeFromTheActiveLanguageAndFollowASwitch)
{
    // createTempFile only picks an unused name, so a folder can be made under it.
    const auto folder = juce::File::createTempFile ("zel-lang");
    folder.createDirectory();
    const auto langFile = folder.getChildFile ("lang.xml");
    const auto setFile = folder.getChildFile ("lang-set.xml");
    setFile.replaceWithText ("<set><default>1</default></set>");
    const auto table = [] (const char* tag, const char* suffix)
    {
        // The 21 empty entries fill positions 0 to 20, so the title stands at 21, the switch at 22
        // and the room label at 23. An entry added in front would shift all three.
        return "<" + juce::String (tag) + ">" + juce::String::repeatedString ("<t/>", 21) + "<t>title " + suffix +
               "</t><t>switch " + suffix + "</t><t>room " + suffix + "</t></" + tag + ">";
    };
    langFile.replaceWithText ("<lang>" + table ("chinese", "1") + table ("english", "2") + "</lang>");
    // Loaded before the panel is built, since the page already shows these texts when it is first
    // looked at.
    languageTables().load (langFile, setFile);

    RightPanel panel (nullptr);
    auto& page = dynamic_cast<V71Panel&> (panel.getPage (RightPanel::surround));
    EXPECT_EQ (page.getTitle(), "title 1");
    EXPECT_EQ (page.getSwitch().getButtonText(), "switch 1");
    EXPECT_EQ (page.getRoomLabel().getText(), "room 1");

    ASSERT_TRUE (languageTables().setActiveLanguage (LanguageTables::english));
    // Changing the language does not by itself stand for new texts on the page; this call makes
    // the panel fetch them again.
    panel.reloadTexts(); // what command 8001 does
    EXPECT_EQ (page.getTitle(), "title 2");
    EXPECT_EQ (page.getSwitch().getButtonText(), "switch 2");
    EXPECT_EQ (page.getRoomLabel().getText(), "room 2");

    // The tables are reached through one shared function, so this test's texts would otherwise
    // stay in place for the tests that follow.
    languageTables().load ({}, {});
    folder.deleteRecursively();
}
