// The equaliser page with the real equaliser plug-in in its slot, the real engine and the
// program's own pictures and preset file (this test lives beside the program): presets, custom
// slots, the reset, what is stored, the switch and what the device is told, the tabs and the
// catalogue's entries, and the texts.
#include "app/supervision/ProgramDevice.h"
#include "app/window/MainComponent.h"
#include "base/BoundedBase64.h"
#include "base/LanguageTables.h"
#include "base/MyMessage.h"
#include "base/ProgramFolder.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "device/XmosDevice.h"
#include "engine/plugins/ComponentPlugins.h"
#include "engine/plugins/PluginSlot.h"
#include "ui/pages/eq/EqAllPanel.h"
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

using namespace zel;
namespace Eq = zel::EqualiserModel;
using zeltest::RecordingDevice;

namespace
{
// Value-initialised, so every band is 0 dB; gainToValue turns that into 0.5, the value a new
// plug-in instance starts with.
const Eq::Gains flat{};

// A settings store under a temporary home folder and the real plug-in in eqInstance.
class EqualiserPage : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps googletest from running the test body, so the tests may use
    // eqInstance without checking it. TearDown still runs in that case.
    void SetUp() override
    {
        ASSERT_TRUE (ProgramFolder::file ("setting/eq.xml").existsAsFile()) << "runs beside the program";
        loadComponentPlugins();
        ASSERT_TRUE (eqInstance) << "the equaliser plug-in is not in comps";
    }

    // eqInstance is shared by all tests, so it is dropped after each one; otherwise gains set by
    // one test would show up in the next. Panels are locals of the test body and are already gone
    // by now.
    void TearDown() override { unloadComponentPlugins(); }

    juce::PropertiesFile& settings() { return privateStore.settings(); }
    // Reads the settings file rather than the store in memory, so a value that was set but not yet
    // written does not count. The tests expect "absent" for a key the file does not hold.
    static juce::String storedOnDisk (const juce::String& key)
    {
        return zeltest::PrivateSettingsStore::storedOnDisk (key);
    }

    static void click (juce::Button& button)
    {
        button.triggerClick(); // delivered through the message loop, as a real click
        // triggerClick only posts the click. Without running the message loop here, the
        // expectations that follow would still see the state from before it.
        zeltest::pumpFor (30);
    }

    // Raw 0..1 values in band order. This relies on the plug-in's first numBands parameters being
    // the bands.
    static std::vector<float> parameters()
    {
        std::vector<float> values;
        for (int band = 0; band < Eq::numBands; ++band)
            values.push_back (eqInstance.getParameter (band)->getValue());
        return values;
    }

    // Goes through the same gainToValue as the page, so the results can be compared exactly as
    // floats. A gain beyond the plug-in's range is limited on the way: 30 dB gives 1.0, the same
    // as 24 dB.
    static std::vector<float> parametersFor (const Eq::Gains& gains)
    {
        std::vector<float> values;
        for (auto g : gains)
            values.push_back (Eq::gainToValue (g));
        return values;
    }

    // What the user sees, which can differ from what the plug-in holds: the sliders stop at 12 dB,
    // the parameters at 24 dB.
    static std::vector<int> sliders (EqPanel& panel)
    {
        std::vector<int> values;
        for (int band = 0; band < Eq::numBands; ++band)
            values.push_back ((int)panel.getBandSlider (band).getValue());
        return values;
    }

    // Expected slider positions for a set of gains, limited to the slider range: 18 dB in the
    // plug-in shows as 12.
    static std::vector<int> slidersFor (const Eq::Gains& gains)
    {
        std::vector<int> values;
        for (auto g : gains)
            values.push_back (juce::jlimit (-12, 12, g));
        return values;
    }

    /** Which of the three presets, three slots, reset and save are on, in that order. */
    static std::string toggles (EqPanel& panel)
    {
        // Eight characters: positions 0 to 2 are the presets, 3 to 5 the slots 1 to 3, 6 the reset
        // and 7 the save. Slot 2 alone therefore reads "----S---".
        std::string s;
        for (int i = 0; i < 3; ++i)
            s += panel.getPresetButton (i).getToggleState() ? 'P' : '-';
        for (int slot = 1; slot <= 3; ++slot)
            s += panel.getSlotButton (slot).getToggleState() ? 'S' : '-';
        s += panel.getResetButton().getToggleState() ? 'R' : '-';
        s += panel.getSaveButton().getToggleState() ? 'V' : '-';
        return s;
    }

    /** The plug-in values a stored state block carries. */
    static std::vector<float> valuesIn (const juce::String& storedState)
    {
        // The state is decoded by loading it into the live plug-in, so the current values are kept
        // first and written back afterwards. A failed load is reported, but the function carries
        // on and still restores them.
        const auto before = parameters();
        EXPECT_TRUE (Eq::loadStateFromText (eqInstance.get(), storedState));
        const auto values = parameters();
        for (int band = 0; band < Eq::numBands; ++band)
            eqInstance.getParameter (band)->setValue (before[(size_t)band]);
        return values;
    }

    // Declared first, so the temporary store is in place before the engine and the device are
    // built, and outlives both.
    zeltest::PrivateSettingsStore privateStore;
    // Panels hold on to the engine and the device from outside. As fixture members, these two
    // outlive each panel made in a test body.
    SpecialAudioMgr engine;
    RecordingDevice device;
};
} // namespace

// Each preset is checked in three places, because they can drift apart: the sliders shown, the
// plug-in's parameters and the buttons' toggle states.
TEST_F (EqualiserPage, PresetsApplyTheirGainsAndStoreNothing)
{
    EqPanel panel (&device, engine);
    const auto& presets = panel.getPresets();
    // Ties the panel's presets to the file beside the program, so the loop below compares against
    // real file content.
    EXPECT_EQ (presets[Eq::game], Eq::readPresetFile (ProgramFolder::file ("setting/eq.xml"))[Eq::game]);

    // The presets are clicked one after another on the same panel, so each click must also switch
    // off the button lit by the one before.
    for (int preset : {Eq::pro, Eq::game, Eq::primary})
    {
        SCOPED_TRACE (Eq::presetNames[(size_t)preset]);
        click (panel.getPresetButton (preset));
        EXPECT_EQ (sliders (panel), slidersFor (presets[(size_t)preset]));
        EXPECT_EQ (parameters(), parametersFor (presets[(size_t)preset]));
        std::string expected = "--------";
        // The preset's number serves both as button index and as position in the string, so the
        // three offered presets must keep the numbers 0 to 2.
        expected[(size_t)preset] = 'P';
        EXPECT_EQ (toggles (panel), expected);
        EXPECT_FALSE (panel.getSaveButton().isVisible());
        // Slots count from 1; 0 means that none is selected.
        EXPECT_EQ (panel.getSelectedSlot(), 0);
    }

    // The default "absent" tells a key that was never written from one holding an empty text.
    EXPECT_EQ (settings().getValue (SettingsKeys::equaliserState, "absent"), "absent") << "only slider changes";
    EXPECT_TRUE (device.requests.empty());
}

// One long session on a single panel: each step starts from what the previous one left, so the
// order of the blocks matters.
TEST_F (EqualiserPage, SlotsSaveAndComeBackAndTheResetFlattensWithoutStoring)
{
    EqPanel panel (&device, engine);
    // Select an empty slot after a preset: sliders and sound flat, the slot marked, the save shown.
    click (panel.getPresetButton (0));
    click (panel.getSlotButton (2));
    EXPECT_EQ (sliders (panel), slidersFor (flat));
    EXPECT_EQ (parameters(), parametersFor (flat));
    EXPECT_EQ (toggles (panel), "----S---");
    EXPECT_EQ (panel.getSelectedSlot(), 2);
    EXPECT_TRUE (panel.getSaveButton().isVisible());
    EXPECT_TRUE (panel.getSlotName (2).isEnabled());
    EXPECT_FALSE (panel.getSlotName (1).isEnabled());
    EXPECT_FALSE (panel.getSlotName (3).isEnabled());
    EXPECT_EQ (panel.getSlotButton (2).findColour (juce::TextButton::buttonColourId), juce::Colour (0xffcbfa03));
    // An unselected slot carries no colour of its own, so it falls back to the look-and-feel's.
    // Setting some other colour on it would fail here.
    EXPECT_FALSE (panel.getSlotButton (1).isColourSpecified (juce::TextButton::buttonColourId));

    // Save with slot 2 selected and slot 1's name empty: "diyeq2" holds the plug-in's state,
    // "diyRename1" goes, "diyRename2" holds the typed name.
    settings().setValue (SettingsKeys::customName1, "old name");
    // The synchronous notification runs the slider's listeners before setValue returns, so the
    // parameters read on the next line already hold the 7 dB, as 31/48.
    panel.getBandSlider (3).setValue (7.0, juce::sendNotificationSync);
    const auto slotState = parameters();
    panel.getSlotName (2).setText ("Movies", true);
    click (panel.getSaveButton());
    // The old name was put in the store after the panel was built, so the name field of slot 1 is
    // still empty. Saving must then remove the key, although slot 1 is not the selected one.
    EXPECT_EQ (storedOnDisk (SettingsKeys::customName1), "absent");
    EXPECT_EQ (storedOnDisk (SettingsKeys::customName2), "Movies");
    EXPECT_EQ (storedOnDisk (SettingsKeys::customName3), "absent");
    EXPECT_EQ (storedOnDisk (SettingsKeys::customSlot1), "absent");
    // Compares decoded parameter values instead of the stored text, so the test does not depend on
    // how the plug-in lays out its state.
    EXPECT_EQ (valuesIn (storedOnDisk (SettingsKeys::customSlot2)), slotState);
    EXPECT_EQ (toggles (panel), "----S---") << "the save button's own state goes off";

    // The reset flattens and stores nothing; the slot stays selected, a preset stays shown on.
    const auto storedState = settings().getValue (SettingsKeys::equaliserState);
    // A preset goes first so that the reset has something to flatten. It also shows that the reset
    // leaves the preset's button lit while the sliders stand at 0.
    click (panel.getPresetButton (0));
    click (panel.getResetButton());
    EXPECT_EQ (sliders (panel), slidersFor (flat));
    EXPECT_EQ (parameters(), parametersFor (flat));
    EXPECT_EQ (toggles (panel), "P-------");
    // The stored state is still the one written by the slider change to 7 dB; neither the preset
    // nor the reset has replaced it.
    EXPECT_EQ (settings().getValue (SettingsKeys::equaliserState), storedState);

    // Selecting the saved slot brings its state back into the plug-in and onto the sliders.
    click (panel.getSlotButton (2));
    EXPECT_EQ (parameters(), slotState);
    EXPECT_EQ ((int)panel.getBandSlider (3).getValue(), 7);

    // A catalogue entry clears every toggle and stores nothing; 30 dB reaches the plug-in as +24.
    click (panel.getSlotButton (1));
    // Bands not listed are 0 dB. Slot 1 was selected just before, so there is a lit button for the
    // catalogue entry to clear.
    panel.applyCatalogueGains (Eq::Gains{30, -3});
    EXPECT_EQ (toggles (panel), "--------");
    EXPECT_EQ (parameters(), parametersFor (Eq::Gains{24, -3}));
    // The slider stops at 12 while the parameter stays at 24 dB. Moving the slider must not write
    // its limited value back, or parameter 0 would read 0.75 instead of 1.0.
    EXPECT_EQ ((int)panel.getBandSlider (0).getValue(), 12);
    EXPECT_EQ (settings().getValue (SettingsKeys::equaliserState), storedState);
    // The selected slot is kept apart from the toggle states: no button is lit, yet slot 1 is
    // still the selection.
    EXPECT_EQ (panel.getSelectedSlot(), 1) << "the catalogue leaves the slot selection";
}

TEST_F (EqualiserPage, SlotNamesAreLimitedAndComeBackAtStart)
{
    // The names are stored before the panel is built, because its constructor is what reads them.
    // The first is deliberately longer than the limit.
    settings().setValue (SettingsKeys::customName1, juce::String::repeatedString ("n", 100));
    settings().setValue (SettingsKeys::customName3, "Night");
    EqPanel panel (&device, engine);
    EXPECT_EQ (panel.getSlotName (1).getText().length(), EqPanel::maxSlotNameLength);
    EXPECT_EQ (panel.getSlotName (2).getText(), "");
    EXPECT_EQ (panel.getSlotName (3).getText(), "Night");

    // Typing stops at the limit.
    click (panel.getSlotButton (2));
    auto& name = panel.getSlotName (2);
    name.grabKeyboardFocus();
    // Inserted text passes through the editor's input filter as typed characters do, which setText
    // does not, so this covers a different path from the stored name above. The 50 characters only
    // test the limit while maxSlotNameLength is 50 or less.
    name.insertTextAtCaret (juce::String::repeatedString ("x", 50));
    EXPECT_EQ (name.getText().length(), EqPanel::maxSlotNameLength);
}

// A change without a drag (arrow keys, the text box, the wheel) is the user's as much as a drag.
TEST_F (EqualiserPage, SliderChangesReachThePluginAndSurviveARestart)
{
    {
        // The inner scope ends this panel before the plug-in is unloaded below, as closing the
        // program would.
        EqPanel panel (&device, engine);
        panel.getBandSlider (5).setValue (-4.0, juce::sendNotificationSync); // as the text box does
        EXPECT_EQ (eqInstance.getParameter (5)->getValue(), Eq::gainToValue (-4));
        const auto stored = settings().getValue (SettingsKeys::equaliserState);
        // An ASSERT, because valuesIn has nothing to load if the stored text does not decode.
        ASSERT_TRUE (decodeBoundedBase64 (stored).has_value()) << "stored: " << stored;
        EXPECT_EQ (valuesIn (stored), parameters());

        // A preset afterwards is not what comes back.
        click (panel.getPresetButton (Eq::game));
    }

    settings().saveIfNeeded();
    unloadComponentPlugins();
    loadComponentPlugins();
    ASSERT_TRUE (eqInstance);
    // 0.5 is 0 dB. This proves that the old instance is gone, so the -4 dB found below can only
    // come from the store.
    EXPECT_EQ (eqInstance.getParameter (5)->getValue(), 0.5f) << "a new instance";

    // Building the panel is what loads the stored state into the new instance and then sets the
    // sliders from it.
    EqPanel panel (&device, engine);
    auto expected = flat;
    // -4 dB becomes 20/48 in the plug-in; all other bands stay at 0.5, which shows that the game
    // preset clicked last was not kept.
    expected[5] = -4;
    EXPECT_EQ (parameters(), parametersFor (expected));
    EXPECT_EQ (sliders (panel), slidersFor (expected));
}

// A drag stores the state once, when it ends, and writes the file at once.
TEST_F (EqualiserPage, ADragStoresTheStateWhenItEnds)
{
    EqPanel panel (&device, engine);
    // The slider needs a real size before a mouse position can be turned into a value. This is the
    // size EqAllPanel gives the page.
    panel.setBounds (0, 0, 820, 570);
    auto& slider = panel.getBandSlider (9);
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    // Builds the events by hand and passes them straight to the slider's handlers, so no pointer
    // has to move on the screen. Only the height varies; each event gives its own position as the
    // place of the press.
    const auto event = [&] (float y)
    {
        const juce::Point<float> at (15.0f, y);
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (mouse, at, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &slider, &slider, now, at, now, 1, false);
    };

    slider.mouseDown (event (205.0f)); // about the middle of the track: 0 dB
    // Heights grow downwards, so going from 205 to 60 raises the gain.
    slider.mouseDrag (event (60.0f));
    // Only a lower bound, since the exact value depends on the slider's track and thumb sizes.
    EXPECT_GT (slider.getValue(), 5.0);
    EXPECT_EQ (eqInstance.getParameter (9)->getValue(), Eq::gainToValue ((int)slider.getValue()));
    EXPECT_EQ (settings().getValue (SettingsKeys::equaliserState, "absent"), "absent") << "not while dragging";

    slider.mouseUp (event (60.0f));
    EXPECT_EQ (valuesIn (storedOnDisk (SettingsKeys::equaliserState)), parameters());
}

TEST_F (EqualiserPage, AHostileStoredStateLeavesThePluginFlat)
{
    // Both texts announce a byte count that their characters cannot fill.
    for (const char* hostile : {"-1.", "999999999.AAAA"})
    {
        SCOPED_TRACE (hostile);
        // The same text goes to two places: the current state is read when the panel is built, the
        // slot's only when its button is clicked.
        settings().setValue (SettingsKeys::equaliserState, hostile);
        settings().setValue (SettingsKeys::customSlot1, hostile);
        EqPanel panel (&device, engine);
        EXPECT_EQ (parameters(), parametersFor (flat));
        EXPECT_EQ (sliders (panel), slidersFor (flat));

        // Non-zero gains first, so that a plug-in left alone can be told from one that was
        // flattened. An empty slot flattens; a slot whose state does not decode must leave the 5
        // dB bands as they are.
        panel.applyCatalogueGains (Eq::Gains{5, 5, 5});
        click (panel.getSlotButton (1));
        EXPECT_EQ (parameters(), parametersFor (Eq::Gains{5, 5, 5})) << "the slot's state does not decode";
        // The plug-in instance outlives this round's panel. Without flattening it, the next round
        // would start with 5 dB in three bands and fail its first check.
        panel.applyCatalogueGains (flat);
    }
}

TEST_F (EqualiserPage, StartsWithTheStoredSwitchAndSendsNothing)
{
    struct Case
    {
        std::optional<juce::String> stored;
        bool on;
    };
    // Only the exact value 1 means on. Other numbers such as 2 and -1, a word, and a missing key
    // all count as off.
    const Case cases[]{{{}, false}, {"0", false}, {"1", true}, {"2", false}, {"-1", false}, {"yes", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored.value_or ("absent"));
        // Removes the previous round's value, which the first case, an absent key, depends on.
        settings().clear();
        if (c.stored)
            settings().setValue (SettingsKeys::equaliserSwitch, *c.stored);
        // Starts the engine on the opposite setting, so the panel has to write the flag in every
        // case; a flag left untouched would fail.
        engine.eqEnabled = !c.on;

        EqPanel panel (&device, engine);
        EXPECT_EQ (panel.getSwitch().getToggleState(), c.on);
        EXPECT_EQ (engine.eqEnabled.load(), c.on);
        EXPECT_TRUE (device.requests.empty()) << "the device's arrival announces processing, not the page";
        // Opening the page must not tidy up the store: "2" reads as off but stays "2".
        EXPECT_EQ (settings().getValue (SettingsKeys::equaliserSwitch, "absent"), c.stored.value_or ("absent"));
    }
}

// With an empty store the switch starts off, so the three clicks go on, off and on again.
TEST_F (EqualiserPage, TheSwitchIsStoredAndTellsTheDeviceOnlyOnTheWayOn)
{
    EqPanel panel (&device, engine);

    click (panel.getSwitch());
    EXPECT_TRUE (engine.eqEnabled.load());
    EXPECT_EQ (storedOnDisk (SettingsKeys::equaliserSwitch), "1");
    // The recorder keeps adding up over the whole test, so the counts below stay at 1 when a click
    // sends nothing.
    EXPECT_EQ (device.vendorOnRequests(), 1);

    click (panel.getSwitch());
    EXPECT_FALSE (engine.eqEnabled.load());
    EXPECT_EQ (storedOnDisk (SettingsKeys::equaliserSwitch), "0");
    EXPECT_EQ (device.requests.size(), 1u) << "nothing on the way off";

    // With the device closed the switch must still work in full, in the engine and in the store;
    // only the request is left out.
    device.opened = false;
    click (panel.getSwitch());
    EXPECT_TRUE (engine.eqEnabled.load());
    EXPECT_EQ (storedOnDisk (SettingsKeys::equaliserSwitch), "1");
    EXPECT_EQ (device.requests.size(), 1u) << "no device, no request";
}

TEST_F (EqualiserPage, TheDeviceAskingToStopProcessingSwitchesTheEqualiserOffAndStoresIt)
{
    // Stored before the panel exists, because the switch takes its position from the store when it
    // is built.
    settings().setValue (SettingsKeys::equaliserSwitch, 1);
    settings().saveIfNeeded();

    RightPanel panel (nullptr);
    // A cast to a reference throws if the page is of another type, so the test fails here instead
    // of going on with a null pointer.
    auto& page = dynamic_cast<EqAllPanel&> (panel.getPage (RightPanel::equaliser));
    ASSERT_TRUE (page.getLocalPanel().getSwitch().getToggleState());
    // RightPanel brings its own audio engine, so the checks look at that one and not at the
    // fixture's.
    ASSERT_TRUE (panel.getAudioEngine().eqEnabled.load());

    panel.switchOffEqualiserAndSurround(); // what the main window does on code 72
    EXPECT_FALSE (page.getLocalPanel().getSwitch().getToggleState());
    EXPECT_FALSE (panel.getAudioEngine().eqEnabled.load());
    EXPECT_EQ (storedOnDisk (SettingsKeys::equaliserSwitch), "0");
}

TEST_F (EqualiserPage, TabsSwitchViewsAndTheCatalogueAppliesEntriesByIndex)
{
    EqAllPanel page (engine, &device);
    page.setBounds (0, 0, 850, 620);
    // The page takes ownership in the next line. The plain pointer is kept only for the checks and
    // is good as long as the page holds the view.
    auto* online = new juce::Component();
    page.setOnlineView (std::unique_ptr<juce::Component> (online));

    EXPECT_EQ (page.getShownTab(), 1);
    EXPECT_TRUE (page.getLocalPanel().isVisible());
    EXPECT_FALSE (online->isVisible());
    // Both views share one area below the tabs: the tabs end at 20 + 30 = 50, and what remains of
    // 850 by 620 is 820 by 570. The second tab starts where the first ends, at 30 + 140 = 170.
    EXPECT_EQ (page.getLocalPanel().getBounds(), juce::Rectangle<int> (30, 50, 820, 570));
    EXPECT_EQ (online->getBounds(), juce::Rectangle<int> (30, 50, 820, 570));
    EXPECT_EQ (page.getTab (1).getBounds(), juce::Rectangle<int> (30, 20, 140, 30));
    EXPECT_EQ (page.getTab (2).getBounds(), juce::Rectangle<int> (170, 20, 140, 30));

    click (page.getTab (2));
    EXPECT_EQ (page.getShownTab(), 2);
    EXPECT_FALSE (page.getLocalPanel().isVisible());
    EXPECT_TRUE (online->isVisible());
    EXPECT_TRUE (page.getTab (2).isSelected());
    EXPECT_FALSE (page.getTab (1).isSelected());

    click (page.getTab (2));
    EXPECT_EQ (page.getShownTab(), 2) << "a second click keeps the tab";
    click (page.getTab (1));
    EXPECT_TRUE (page.getLocalPanel().isVisible());
    EXPECT_FALSE (online->isVisible());

    // Code 74: the entry's gains, looked up when the message arrives; an index the catalogue no
    // longer has is ignored.
    const Eq::Gains entry{6, 5, 4, 3, 2, 1};
    // Only index 2 is known; any other index gives no value, as for an entry that has since left
    // the catalogue.
    page.setCatalogueLookup ([&] (int index) -> std::optional<Eq::Gains>
                             { return index == 2 ? std::optional<Eq::Gains> (entry) : std::nullopt; });
    // The lit preset serves as a marker: it stays on when a message is ignored and goes off when
    // gains are applied.
    click (page.getLocalPanel().getPresetButton (1));

    auto post = [&page] (int index)
    {
        // The message loop owns a posted message and deletes it after delivery, so it must be made
        // with new and not touched afterwards.
        auto* m = new MyMessage (74);
        m->args[0] = index;
        page.postMessage (m);
        // Delivery happens only when the message loop runs, so the result is not visible before
        // this.
        zeltest::pumpFor (30);
    };
    post (7);
    EXPECT_TRUE (page.getLocalPanel().getPresetButton (1).getToggleState()) << "unknown index ignored";
    post (2);
    EXPECT_FALSE (page.getLocalPanel().getPresetButton (1).getToggleState());
    EXPECT_EQ (parameters(), parametersFor (entry));
    EXPECT_EQ (settings().getValue (SettingsKeys::equaliserState, "absent"), "absent");
}

TEST_F (EqualiserPage, TextsComeFromTheActiveLanguageAndFollowASwitch)
{
    // createTempFile only finds an unused name; the folder itself is made in the next line.
    const auto folder = juce::File::createTempFile ("zel-lang");
    folder.createDirectory();
    const auto langFile = folder.getChildFile ("lang.xml");
    const auto setFile = folder.getChildFile ("lang-set.xml");
    setFile.replaceWithText ("<set><default>1</default></set>");
    const auto table = [] (const char* tag, const char* suffix)
    {
        juce::String t = "<" + juce::String (tag) + ">";
        // Each text carries its own index and its language's suffix, such as "t13c", so a wrong
        // number or a wrong language shows up in the comparison. The 58 entries reach index 57,
        // enough for the highest one checked, 56.
        for (int n = 0; n < 58; ++n)
            t << "<t>t" << n << suffix << "</t>";
        return t + "</" + tag + ">";
    };
    langFile.replaceWithText ("<lang>" + table ("chinese", "c") + table ("english", "e") + "</lang>");
    languageTables().load (langFile, setFile);

    RightPanel panel (nullptr);
    auto& page = dynamic_cast<EqAllPanel&> (panel.getPage (RightPanel::equaliser));
    auto& local = page.getLocalPanel();
    // Runs the same checks for both languages. The numbers are positions in the language table:
    // the presets take 14 to 16 and the hints of the empty slot names 47 to 49.
    const auto expectTexts = [&] (const char* s)
    {
        const auto t = [s] (int n) { return "t" + juce::String (n) + s; };
        EXPECT_EQ (page.getTab (1).getButtonText(), t (55));
        EXPECT_EQ (page.getTab (2).getButtonText(), t (56));
        EXPECT_EQ (local.getSwitch().getButtonText(), t (13));
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (local.getPresetButton (i).getButtonText(), t (14 + i));
            EXPECT_EQ (local.getSlotName (i + 1).getTextToShowWhenEmpty(), t (47 + i));
        }
        EXPECT_EQ (local.getResetButton().getButtonText(), t (20));
        EXPECT_EQ (local.getSaveButton().getButtonText(), t (50));
    };
    expectTexts ("c");

    ASSERT_TRUE (languageTables().setActiveLanguage (LanguageTables::english));
    panel.reloadTexts(); // what command 8001 does
    expectTexts ("e");

    // The language tables are shared by the whole program, so the made-up texts are dropped before
    // another test can read them.
    languageTables().load ({}, {});
    folder.deleteRecursively();
}

// With the real host and its simulated device: the switch's request reaches the device and is
// accepted, once; the device's event (its vendor request 0x42 answering non-zero) switches the
// equaliser off, shown and stored.
TEST_F (EqualiserPage, WithTheSimulatedDevice)
{
    // Skips instead of failing, since the simulated host is a separate program that may not have
    // been built.
    if (!zeltest::TolvarHost::isBuilt())
        GTEST_SKIP() << "tolvar-zel is not built yet";

    zeltest::TolvarHost host;
    ASSERT_TRUE (host.start()) << host.output();

    {
        // The scope removes the panel, the recorder and the device, in that order, before the main
        // window below creates its own device.
        XmosDevice real (host.runFolder());
        ASSERT_TRUE (real.open());
        // Here the recorder wraps the real device, so requests are counted and also passed on to
        // be answered.
        RecordingDevice counted (&real);
        EqPanel panel (&counted, engine);
        click (panel.getSwitch());
        click (panel.getSwitch());
        EXPECT_EQ (counted.vendorOnRequests (true), 1) << "sent once and accepted by the device";
        EXPECT_EQ (counted.requests.size(), 1u);
        // The third click does more than raise the count: it leaves the switch stored as on, which
        // the main window below starts from.
        click (panel.getSwitch());
        EXPECT_EQ (counted.vendorOnRequests (true), 2);
    }

    MainComponent main (createProgramDevice());
    auto& page = dynamic_cast<EqAllPanel&> (main.getRightPanel().getPage (RightPanel::equaliser));
    auto& engineOfPage = main.getRightPanel().getAudioEngine();
    // The connection is made while the message loop runs, so the test waits for it. The event must
    // not be raised before the program is connected to receive it.
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return main.getTopPanel().isConnected(); })) << host.output();
    ASSERT_TRUE (page.getLocalPanel().getSwitch().getToggleState()) << "stored on above";
    EXPECT_TRUE (engineOfPage.eqEnabled.load());

    host.raiseDeviceEvent();
    // The event travels from the host through the device to the page, so the test polls the switch
    // instead of checking it at once.
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return !page.getLocalPanel().getSwitch().getToggleState(); }));
    EXPECT_FALSE (engineOfPage.eqEnabled.load());
    EXPECT_EQ (storedOnDisk (SettingsKeys::equaliserSwitch), "0");
}
