// The effects page with the real engine (this test lives beside the program, for its pictures and
// its "comps"): what its switches, knobs and modes tell the device and the engine, how it reads
// the device's mixer state back, the engine switch without and with a device, the equaliser
// window's stored state, what it shows of effect requests and their outcome, and the input level
// meter fed by the engine running on the real host.
#include "ui/pages/effects/VstPanel.h"
#include "base/BoundedBase64.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "device/XmosDevice.h"
#include "engine/plugins/ComponentPlugins.h"
#include "engine/plugins/PluginSlot.h"
#include "protocol/ControlPacket.h"
#include "ui/panels/RightPanel.h"
#include <gtest/gtest.h>

#include "tests/support/DesktopWindows.h"
#include "tests/support/EmptyEffectGraph.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/QuietXErrors.h"
#include "tests/support/TestWav.h"
#include "tests/support/TolvarHost.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace zel;
using zeltest::pumpFor;
using zeltest::pumpUntil;

namespace
{
// juce::String takes a plain char pointer as ASCII, so the Chinese texts have to be converted
// explicitly.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

/** Stands for the device: open or not, every settings request it is sent, and the mixer state
    it answers ':' with (and the result it gives for that request). */
struct MixerDevice : MyDevice
{
    // Does not change `opened`: the tests set that field themselves to decide what isOpen answers.
    bool open() override { return true; }
    int close() override { return 0; }
    bool isOpen() override { return opened; }
    int passthroughRequest (const void*, int, void*, int) override { return 0; }
    // Copies the request before answering, so the list stays valid after the caller's buffer is
    // gone, and a request that gets a failing result is listed too. Requests other than the mixer
    // question are answered with 1.
    int settingsRequest (const void* request, int length, void* reply, int replyLength) override
    {
        requests.emplace_back ((const uint8_t*)request, (const uint8_t*)request + length);
        if (field (requests.back(), ctl::settings::subCodeOffset) != ctl::GetMixerState)
            return 1;
        // A result of 0 or less leaves the reply as the caller passed it. Otherwise words are
        // written as long as a whole one fits: a 30 byte reply would get 7 words, since the eighth
        // needs 32.
        if (mixerResult > 0)
            for (size_t i = 0; i < mixerWords.size() && (int)(i * 4 + 4) <= replyLength; ++i)
                ctl::writeI32 (std::span<uint8_t> ((uint8_t*)reply, (size_t)replyLength), i * 4, mixerWords[i]);
        return mixerResult;
    }
    int controlTransfer (int, int, int, int, int, void*, uint8_t) override { return 0; }

    // A request too short to hold the word gives -1, which matches none of the expected values,
    // instead of reading past its end.
    static int32_t field (const std::vector<uint8_t>& r, size_t offset)
    {
        return ctl::readI32 (r, offset).value_or (-1);
    }

    /** The requests as (kind, sub-code, +8, +12). */
    std::vector<std::array<int32_t, 4>> sent() const
    {
        // Worked out from the raw bytes at each call. Only these four words are compared; anything
        // else a request carries goes unchecked.
        std::vector<std::array<int32_t, 4>> out;
        for (const auto& r : requests)
            out.push_back ({field (r, ctl::settings::kindOffset), field (r, ctl::settings::subCodeOffset),
                            field (r, ctl::settings::valueOffset), field (r, ctl::settings::secondValueOffset)});
        return out;
    }

    bool opened = true;
    std::vector<std::vector<uint8_t>> requests;
    std::array<int32_t, 8> mixerWords{};
    // Above 0 means the reply was filled in; other values play a failed request.
    int mixerResult = 1;
};

// Builds one expected entry in the layout of sent(). With the default `second`, a comparison also
// demands that the word at +12 is 0.
std::array<int32_t, 4> set (int subCode, int32_t value, int32_t second = 0)
{
    return {ctl::SettingsSet, subCode, value, second};
}

/** Keeps every MyMessage posted to it. */
struct RecordingHost : juce::MessageListener
{
    // Runs from the message loop, so a test has to pump before it looks at `received`. Messages of
    // other types are dropped.
    void handleMessage (const juce::Message& message) override
    {
        if (const auto* m = dynamic_cast<const MyMessage*> (&message))
            received.emplace_back (m->code, m->text1);
    }
    std::vector<std::pair<int, juce::String>> received;
};

// The pump is part of the click: without it the caller's checks would run before the button's
// handler has.
void click (juce::Button& button)
{
    button.triggerClick(); // through the message loop, as a real click
    pumpFor (30);
}

/** A private home (for the settings store), an empty run folder (so that no device is found
    unless a test starts a host) and an empty preset tree. */
class EffectsPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old values are kept before anything is changed. A variable that was not set leaves
        // its optional empty, which tells TearDown to unset it again rather than set it to an
        // empty text.
        for (auto [name, saved] : {std::pair{"HOME", &savedHome}, std::pair{"TOLVAR_ZEL_RUN_DIR", &savedRunDir}})
            if (const char* v = std::getenv (name))
                *saved = v;
        // createTempFile only picks an unused name, so the folder still has to be created.
        home = juce::File::createTempFile ("zel-home");
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("TOLVAR_ZEL_RUN_DIR", home.getChildFile ("run").getFullPathName().toRawUTF8(), 1);
        effects = home.getChildFile ("effect");
        ASSERT_TRUE (effects.createDirectory());

        // Made after HOME was redirected, so that the settings file ends up in the temporary home
        // and not in the real one.
        properties = std::make_unique<juce::ApplicationProperties>();
        properties->setStorageParameters (SettingsStore::makeOptions());
        SettingsStore::setCurrent (properties.get());
    }

    void TearDown() override
    {
        // The current store is withdrawn before its owner is destroyed, so no dangling pointer is
        // left behind. The folder goes last, because closing the properties may still write their
        // file into it.
        SettingsStore::setCurrent (nullptr);
        properties.reset();
        for (auto [name, saved] : {std::pair{"HOME", &savedHome}, std::pair{"TOLVAR_ZEL_RUN_DIR", &savedRunDir}})
            if (saved->has_value())
                ::setenv (name, (*saved)->c_str(), 1);
            else
                ::unsetenv (name);
        home.deleteRecursively();
    }

    // Dereferences the current store unchecked, so it may be used only between SetUp and TearDown.
    juce::PropertiesFile& store() { return *SettingsStore::userSettings(); }

    std::optional<std::string> savedHome, savedRunDir;
    juce::File home, effects;
    std::unique_ptr<juce::ApplicationProperties> properties;
    const QuietXErrors quietX;
};
} // namespace

//==============================================================================
TEST_F (EffectsPage, ModeButtonsAreExclusiveAndSetTheDeviceAndTheEngine)
{
    using M = VstPanel::Mode;
    // Each row clicks one mode button on a new page and lists everything the click may change: the
    // request sent, the engine's two settings and the three buttons.
    struct Case
    {
        const char* what;
        std::optional<M> onBefore;
        M clicked;
        bool deviceOpen;
        // Empty means that no request at all may go out, either because the device is closed or
        // because the click only turns a mode off.
        std::optional<int32_t> processMusic; // ';' sent, if any
        int32_t surroundMode;
        bool playback;
        // Indexed by the value of Mode: plain, 7.1, headphone EQ. In "EQ over 7.1" the device gets
        // 1, the engine goes to mode 2 and only the third button stays lit.
        std::array<bool, 3> onAfter;
    };
    // The engine starts at surround 7 and playback on, so that "unchanged" shows.
    const Case cases[]{
        {"plain from none", {}, M::plain, true, 0, 0, false, {true, false, false}},
        {"7.1 over plain", M::plain, M::surround, true, 1, 1, true, {false, true, false}},
        {"EQ over 7.1", M::surround, M::headphoneEq, true, 1, 2, true, {false, false, true}},
        {"plain over EQ", M::headphoneEq, M::plain, true, 0, 0, false, {true, false, false}},
        {"7.1 again turns it off only", M::surround, M::surround, true, {}, 7, true, {false, false, false}},
        {"EQ with the device closed", M::plain, M::headphoneEq, false, {}, 2, true, {false, false, true}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SpecialAudioMgr engine;
        MixerDevice device;
        VstPanel page (&device, engine, effects);
        // Lit without notification, so the page's handler does not run and the engine is not
        // touched by the preparation.
        if (c.onBefore)
            page.getModeButton (*c.onBefore).setToggleState (true, juce::dontSendNotification);
        // Set after the page is built, so nothing its construction does to the engine can replace
        // these start values.
        engine.surroundMode = 7;
        engine.playbackEnabled = true;
        device.opened = c.deviceOpen;
        // The device is open while the page is built, so whatever that sent is dropped here and
        // the list holds the click's requests alone.
        device.requests.clear();

        click (page.getModeButton (c.clicked));

        std::vector<std::array<int32_t, 4>> expected;
        if (c.processMusic)
            expected.push_back (set (ctl::SetSwitchProcessMusic, *c.processMusic));
        // The whole list is compared, so a second or unexpected request fails just like a missing
        // one.
        EXPECT_EQ (device.sent(), expected);
        EXPECT_EQ (engine.surroundMode.load(), c.surroundMode);
        EXPECT_EQ (engine.playbackEnabled.load(), c.playback);
        for (int m = 0; m < VstPanel::numModes; ++m)
            EXPECT_EQ (page.getModeButton ((M)m).getToggleState(), c.onAfter[(size_t)m]) << m;
    }
}

TEST_F (EffectsPage, MixerRefreshTakesOnlyLevelsInRangeAndSendsNothingBack)
{
    using K = VstPanel::Knob;
    struct Case
    {
        const char* what;
        std::array<int32_t, 8> words; // monitor, dodge, play12, play34, playmain, recmain, rec12, music
        int result;
        bool deviceOpen;
        // The knobs are in a different order from the words. Words 2, 3, 5, 4 and 6, counted from
        // 0, go to knobs 0 to 4: the first row's 10, 20, 44, 30, 50 are picked from {0, 0, 10, 20,
        // 30, 44, 50, 0}.
        std::array<double, 5> knobs; // main playback, accompaniment, microphone, monitor total, recording total
        // Any value other than 0 turns a switch on: the 2 for ducking and the 5 for music in the
        // "edges" row both do.
        bool monitor, ducking, music;
    };
    // Every knob starts at 40 and every switch on, playback on.
    const Case cases[]{
        {"levels to their knobs", {0, 0, 10, 20, 30, 44, 50, 0}, 1, true, {10, 20, 44, 30, 50}, false, false, false},
        {"edges", {1, 2, 0, 100, 100, 0, 100, 5}, 1, true, {0, 100, 0, 100, 100}, true, true, true},
        {"out of range kept", {1, 0, 120, -1, 101, 100, -100, 1}, 1, true, {40, 40, 100, 40, 40}, true, false, true},
        {"failed request", {0, 0, 10, 10, 10, 10, 10, 0}, -2, true, {40, 40, 40, 40, 40}, true, true, true},
        {"device closed", {0, 0, 10, 10, 10, 10, 10, 0}, 1, false, {40, 40, 40, 40, 40}, true, true, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SpecialAudioMgr engine;
        MixerDevice device;
        // The request list is not cleared before the refresh, so the device stays closed while the
        // page is built to keep construction out of it.
        device.opened = false;
        VstPanel page (&device, engine, effects);
        // Set silently, so the start values cause no requests. 40 is not among the levels the rows
        // deliver, so a knob still at 40 was left alone.
        for (int k = 0; k < VstPanel::numKnobs; ++k)
            page.getKnob ((K)k).setValue (40.0, juce::dontSendNotification);
        for (auto* b : {&page.getMonitorSwitch(), &page.getDuckingSwitch(), &page.getMusicProcessingSwitch()})
            b->setToggleState (true, juce::dontSendNotification);
        engine.playbackEnabled = true;

        device.opened = c.deviceOpen;
        device.mixerWords = c.words;
        device.mixerResult = c.result;
        page.refreshMixer();
        // Gives queued notifications time to run: if the refresh moved a knob with notification,
        // the volume request would turn up in the list checked next.
        pumpFor (20);

        using Sent = std::vector<std::array<int32_t, 4>>;
        const Sent onlyTheQuestion{{ctl::SettingsGet, ctl::GetMixerState, 0, 0}};
        // With the device closed not even the question may be sent, so the expected list is empty.
        EXPECT_EQ (device.sent(), c.deviceOpen ? onlyTheQuestion : Sent());
        for (int k = 0; k < VstPanel::numKnobs; ++k)
            EXPECT_EQ (page.getKnob ((K)k).getValue(), c.knobs[(size_t)k]) << "knob " << k + 1;
        EXPECT_EQ (page.getMonitorSwitch().getToggleState(), c.monitor);
        EXPECT_EQ (page.getDuckingSwitch().getToggleState(), c.ducking);
        EXPECT_EQ (page.getMusicProcessingSwitch().getToggleState(), c.music);
        // The music switch carries the engine's playback with it: the first row turns both off,
        // and a failed request leaves both on.
        EXPECT_EQ (engine.playbackEnabled.load(), c.music);
    }
}

TEST_F (EffectsPage, KnobsAndSwitchesDriveTheDeviceMixerOnlyWhileItIsOpen)
{
    SpecialAudioMgr engine;
    MixerDevice device;
    // Closed while the page is built; the loop opens it for the first pass and closes it again for
    // the second.
    device.opened = false;
    VstPanel page (&device, engine, effects);

    for (bool open : {true, false})
    {
        SCOPED_TRACE (open ? "open" : "closed");
        device.opened = open;
        device.requests.clear();

        std::vector<std::array<int32_t, 4>> expected;
        for (int k = 0; k < VstPanel::numKnobs; ++k)
        {
            // A juce slider notifies asynchronously by default, so these requests go out when the
            // click below pumps the loop, ahead of the click's own. The values 50, 48, 46, 44 and
            // 42 differ, so a mixed-up selector shows.
            page.getKnob ((VstPanel::Knob)k).setValue (50.0 - 2 * k);
            expected.push_back (set (ctl::SetVolume, VstPanel::knobSelectors[(size_t)k], 50 - 2 * k));
        }
        click (page.getMonitorSwitch());
        // The expected value is read after the click, so the test need not know whether the switch
        // was on before.
        expected.push_back (set (ctl::SetSwitchMonitor, page.getMonitorSwitch().getToggleState() ? 1 : 0));
        click (page.getDuckingSwitch());
        expected.push_back (set (ctl::SetSwitchDodge, page.getDuckingSwitch().getToggleState() ? 1 : 0));

        EXPECT_EQ (device.sent(), open ? expected : decltype (expected)());
    }
    // Selectors as the device numbers its volumes: 1 main playback, 2 accompaniment, 4 microphone,
    // 3 monitor total, 5 recording total.
    EXPECT_EQ (VstPanel::knobSelectors, (std::array<int32_t, 5>{1, 2, 4, 3, 5}));
}

// Both rows end in the same state, with the switch off, no audio device, playback off and surround
// 0. They differ in the message and in whether the device is told.
TEST_F (EffectsPage, TheEngineSwitchSaysWhyTheEngineDidNotStartAndTurnsItselfOff)
{
    struct Case
    {
        const char* what;
        bool deviceOpen;
        const char* message;
        // An absent device gets nothing; an open one is told to stop processing music when the
        // engine fails to open.
        std::vector<std::array<int32_t, 4>> sent;
    };
    // No host runs: an open device whose stream the engine cannot find fails to open.
    const Case cases[]{
        {"device absent", false, "设备未连接,重新插上设备试试.", {}},
        {"engine cannot open", true, "打开效果引擎失败!", {set (ctl::SetSwitchProcessMusic, 0)}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SpecialAudioMgr engine;
        // Playback and surround start switched on, so that the values checked after the failure
        // can come only from the page turning them off.
        engine.playbackEnabled = true;
        engine.surroundMode = 1;
        MixerDevice device;
        device.opened = c.deviceOpen;
        VstPanel page (&device, engine, effects);
        device.requests.clear();

        click (page.getEngineSwitch());

        // The box is waited for because it need not be up when the click returns. The ASSERT also
        // protects the next lines, which dereference the window they look up.
        ASSERT_TRUE (pumpUntil ([] { return zeltest::boxMessage().isNotEmpty(); }, 5));
        EXPECT_EQ (zeltest::boxMessage(), utf8 (c.message));
        EXPECT_EQ (zeltest::findOnDesktop<juce::AlertWindow>()->getName(), utf8 ("提示"));
        EXPECT_FALSE (page.getEngineSwitch().getToggleState());
        EXPECT_EQ (engine.getCurrentAudioDevice(), nullptr);
        EXPECT_FALSE (engine.playbackEnabled.load());
        EXPECT_EQ (engine.surroundMode.load(), 0);
        EXPECT_EQ (device.sent(), c.sent);
        // The box has to be closed before the next row, whose wait would otherwise end at once on
        // this one's text.
        EXPECT_TRUE (zeltest::answerBox (utf8 ("确定")));
    }
}

TEST_F (EffectsPage, DeviceLossAndResetSwitchOffWithoutTellingTheDevice)
{
    MixerDevice device;
    RightPanel right (&device);
    auto& page = right.getEffectsPage();
    // Turned on silently, so the page neither starts the engine nor sends anything before the part
    // under test.
    for (auto* b : {&page.getEngineSwitch(), &page.getMonitorSwitch(), &page.getDuckingSwitch()})
        b->setToggleState (true, juce::dontSendNotification);
    device.requests.clear();

    right.switchOffEffectsWithoutNotification();
    for (auto* b : {&page.getEngineSwitch(), &page.getMonitorSwitch(), &page.getDuckingSwitch()})
        EXPECT_FALSE (b->getToggleState());

    // The call above has already turned it off. It goes on again so that the reset message has
    // something to turn off.
    page.getEngineSwitch().setToggleState (true, juce::dontSendNotification);
    // The message queue takes ownership of the new message. It is handled later by the loop, which
    // is why the next line waits on the reset count.
    right.postMessage (new MyMessage (MessageCodes::effectsReset));
    ASSERT_TRUE (pumpUntil ([&] { return page.getResetCount() == 1; }));
    EXPECT_FALSE (page.getEngineSwitch().getToggleState());
    // The list was cleared once, before both ways of switching off, so this one check covers the
    // two.
    EXPECT_TRUE (device.requests.empty());
}

//==============================================================================
TEST_F (EffectsPage, TheLabelCallsAnEffectCurrentOnlyWhenTheGraphHostLoadedIt)
{
    SpecialAudioMgr engine;
    // Starts without a graph host, so requests stay with the page until the test supplies a host
    // that records them.
    VstPanel page (nullptr, engine, effects, VstPanel::GraphHost::none);
    EXPECT_EQ (page.getEffectLabelText(), utf8 ("当前音效:[默认]"));

    const auto monster = utf8 ("唱歌/怪兽");
    // The page changes its label when it handles the message, so the pump has to come before the
    // label is read.
    const auto post = [&page] (int code, const juce::String& name)
    {
        page.postMessage (new MyMessage (code, name));
        pumpFor (20);
    };

    // Before a graph host is set the latest request waits for it: the start-up preset first.
    RecordingHost host;
    page.setGraphHost (&host);
    ASSERT_TRUE (pumpUntil ([&] { return !host.received.empty(); }));
    // 3 is the code under which the page hands a request on. Nobody has asked for a preset yet, so
    // this "default" is the page's own first request.
    EXPECT_EQ (host.received.front(), (std::pair<int, juce::String>{3, "default"}));
    host.received.clear();

    struct Step
    {
        int code;
        juce::String name;
        juce::String label;
        // Only a request goes on to the graph host. The messages about its outcome change the
        // label and must not be sent back as new requests.
        bool passedOn;
    };
    // The steps share one page and build on each other: a name is shown as loading until a message
    // says that it is current or has failed. The unknown code 99 leaves the last label in place.
    const Step steps[]{
        {MessageCodes::effectByName, monster, utf8 ("当前效果:唱歌/怪兽 (加载中)"), true},
        {MessageCodes::effectCurrent, monster, utf8 ("当前效果:唱歌/怪兽"), false},
        {MessageCodes::effectByName, utf8 ("变声/没有这个"), utf8 ("当前效果:变声/没有这个 (加载中)"), true},
        {MessageCodes::effectLoadFailed, utf8 ("变声/没有这个"), utf8 ("当前效果:变声/没有这个 (加载失败)"), false},
        {MessageCodes::effectCurrent, utf8 ("[新建效果]"), utf8 ("当前效果:[新建效果]"), false},
        {99, "x", utf8 ("当前效果:[新建效果]"), false},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.label);
        // Cleared at each step, so a message passed on earlier cannot stand in for one that is due
        // now.
        host.received.clear();
        post (s.code, s.name);
        EXPECT_EQ (page.getEffectLabelText(), s.label);
        using Received = std::vector<std::pair<int, juce::String>>;
        const auto expected = s.passedOn ? Received{{3, s.name}} : Received();
        EXPECT_EQ (host.received, expected);
    }

    // Without a host a request waits, and only the latest one goes when a host comes.
    page.setGraphHost (nullptr);
    post (MessageCodes::effectByName, "a/b");
    // Replaces "a/b", which has not been passed on yet.
    post (MessageCodes::effectByName, monster);
    RecordingHost next;
    page.setGraphHost (&next);
    ASSERT_TRUE (pumpUntil ([&] { return !next.received.empty(); }));
    // Pumps on after the first message, so that a wrongly kept "a/b" arriving late would still be
    // caught by the comparison of the whole list.
    pumpFor (20);
    EXPECT_EQ (next.received, (std::vector<std::pair<int, juce::String>>{{3, monster}}));
    // `next` is declared after the page and so destroyed before it; the page must let go of the
    // pointer first.
    page.setGraphHost (nullptr);
}

TEST_F (EffectsPage, ChoosingAPresetInTheBrowserAsksTheGraphHostForIt)
{
    ASSERT_TRUE (effects.getChildFile (utf8 ("唱歌")).createDirectory());
    // The page names a preset by its folder and its file name without the extension, so this file
    // becomes "唱歌/怪兽".
    ASSERT_TRUE (effects.getChildFile (utf8 ("唱歌/怪兽.efx")).replaceWithText ("<x/>"));
    SpecialAudioMgr engine;
    VstPanel page (nullptr, engine, effects, VstPanel::GraphHost::none);
    page.setSize (850, 620);
    RecordingHost host;
    page.setGraphHost (&host);
    // Lets the start-up request for "default" arrive, so that it can be cleared and the next
    // message is the one caused by the selection.
    pumpFor (50);
    host.received.clear();

    // The browser may fill its list after the page is built, and selecting row 0 needs the row to
    // be there.
    ASSERT_TRUE (pumpUntil ([&] { return page.getPresetBrowser().getEffects().size() == 1; }));
    page.getPresetBrowser().getEffectList().selectRow (0);
    ASSERT_TRUE (pumpUntil ([&] { return !host.received.empty(); }));
    EXPECT_EQ (host.received.front(), (std::pair<int, juce::String>{3, utf8 ("唱歌/怪兽")}));
    EXPECT_EQ (page.getEffectLabelText(), utf8 ("当前效果:唱歌/怪兽 (加载中)"));
    // The host is destroyed before the page here, so it is taken away first.
    page.setGraphHost (nullptr);
}

//==============================================================================
namespace
{
/** A plug-in that counts the states it is handed, as a plug-in would that resets itself on an
    empty block. */
class StateCountingPlugin final : public juce::AudioPluginInstance
{
public:
    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = "counting"; }
    const juce::String getName() const override { return "counting"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // The state is the same three bytes each time, so what the page stores can be told apart from
    // any state that was stored before.
    void getStateInformation (juce::MemoryBlock& block) override { block.append ("abc", 3); }
    // Notes the size alone. An empty `handed` means that no state was offered at all, while an
    // entry of 0 would mean that an empty block was.
    void setStateInformation (const void*, int size) override { handed.push_back (size); }

    std::vector<int> handed;
};
} // namespace

TEST_F (EffectsPage, TheEqualiserWindowRestoresOnlyAStoredStateAndStoresItOnClose)
{
    struct Case
    {
        const char* what;
        std::optional<juce::String> stored;
        std::vector<int> handed;
    };
    // juce writes a block as its size, a dot and the encoded characters. "3.%%%" has a size but no
    // valid characters, and "999.YWJj" claims far more bytes than its text can hold. Of the stored
    // values, only the last one may reach the plug-in, as 3 bytes.
    const Case cases[]{{"absent", {}, {}},
                       {"empty", "", {}},
                       {"not base 64", "3.%%%", {}},
                       {"size beyond the text", "999.YWJj", {}},
                       {"a block", juce::MemoryBlock ("xyz", 3).toBase64Encoding(), {3}}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        store().clear();
        if (c.stored)
            store().setValue (SettingsKeys::equaliserEditorState, *c.stored);
        auto plugin = std::make_unique<StateCountingPlugin>();
        // eqInstance takes over the plug-in below, so this pointer is kept for reading the count
        // and is good until eqInstance is reset at the end of the pass.
        auto* counting = plugin.get();
        // The page finds its equaliser through this shared instance, so it has to be in place
        // before the button is clicked.
        eqInstance.reset (std::move (plugin));
        {
            SpecialAudioMgr engine;
            VstPanel page (nullptr, engine, effects);
            click (page.getCustomEqButton());
            ASSERT_NE (page.getEqWindow(), nullptr);
            EXPECT_TRUE (page.getEqWindow()->isVisible());
            // Read while the window is open, so it shows what opening it handed over.
            EXPECT_EQ (counting->handed, c.handed);
        }
        // Destroyed with the page: stored and saved.
        juce::PropertiesFile onDisk (SettingsStore::makeOptions());
        // The same result is expected in every row: an unusable stored text is replaced by the
        // plug-in's own state when the page goes.
        EXPECT_EQ (onDisk.getValue (SettingsKeys::equaliserEditorState),
                   juce::MemoryBlock ("abc", 3).toBase64Encoding());
        // Released after the page, whose window was showing this plug-in.
        eqInstance.reset();
    }
}

TEST_F (EffectsPage, TheRealEqualiserKeepsItsStateWithoutAStoredOneAndRestoresTheStoredOne)
{
    loadComponentPlugins (juce::File (ZEL_BIN_DIR));
    ASSERT_TRUE (eqInstance) << "the equaliser did not load from " << ZEL_BIN_DIR << "/comps";
    auto* band = eqInstance.getParameter (3);
    ASSERT_NE (band, nullptr);
    band->setValueNotifyingHost (0.8f);
    juce::MemoryBlock before;
    // Taken before a window exists and compared byte for byte with what closing stores, which
    // shows that opening the window left the state alone.
    eqInstance->getStateInformation (before);

    {
        SpecialAudioMgr engine;
        VstPanel page (nullptr, engine, effects);
        click (page.getCustomEqButton());
        ASSERT_NE (page.getEqWindow(), nullptr);
        EXPECT_NEAR (band->getValue(), 0.8f, 1e-6f) << "no stored state: the current one is kept";
        // Opening alone stores nothing; the key appears when the window is closed.
        EXPECT_FALSE (store().containsKey (SettingsKeys::equaliserEditorState));

        // Called directly in place of a click on the title bar. It hides the window and does not
        // destroy it, so getEqWindow() can still be used below.
        page.getEqWindow()->closeButtonPressed();
        EXPECT_FALSE (page.getEqWindow()->isVisible());
        juce::PropertiesFile onDisk (SettingsStore::makeOptions());
        const auto saved = decodeBoundedBase64 (onDisk.getValue (SettingsKeys::equaliserEditorState));
        ASSERT_TRUE (saved.has_value());
        EXPECT_EQ (*saved, before);

        // Opened again: the same window, nothing restored behind the user's back.
        band->setValueNotifyingHost (0.3f);
        click (page.getCustomEqButton());
        EXPECT_TRUE (page.getEqWindow()->isVisible());
        // Closing the window has stored the 0.8 state. Had opening it again restored that, the
        // value would be 0.8 and not 0.3.
        EXPECT_NEAR (band->getValue(), 0.3f, 1e-6f);
    }

    // A new page's window restores what was stored when the last one went (0.3).
    band->setValueNotifyingHost (0.1f);
    {
        SpecialAudioMgr engine;
        VstPanel page (nullptr, engine, effects);
        click (page.getCustomEqButton());
        // Still 0.1 would mean that nothing was restored, and 0.8 that the page had not stored its
        // state again when it was destroyed.
        EXPECT_NEAR (band->getValue(), 0.3f, 1e-6f);
    }
    // Called after the last page is gone, as its window uses the plug-in that this releases.
    unloadComponentPlugins();
}

//==============================================================================
// The real host with the simulated device playing a tone into the microphone.
TEST_F (EffectsPage, WithTheDeviceTheEngineStartsAndTheMeterShowsItsLevels)
{
    if (!zeltest::TolvarHost::isBuilt())
        GTEST_SKIP() << "the host is not built";

    zeltest::TolvarHost host;
    // Comes before the host starts, as do both files written below, so that the simulated device
    // finds them at its start.
    host.useWavFiles();
    constexpr int rate = 48000;
    // The microphone gets a 440 Hz sine with a peak of 0.3 on both channels, a level that the
    // meter checks below can recognise.
    zeltest::writeWav (host.micFile(), rate, 30,
                       [] (long n)
                       {
                           const auto s = 0.3 * std::sin (2.0 * M_PI * 440.0 * (double)n / rate);
                           return std::pair{s, s};
                       });
    // The playback side is silent, so the microphone is the only sound that can move the meter.
    zeltest::writeWav (host.playbackFile(), rate, 30, [] (long) { return std::pair{0.0, 0.0}; });
    ASSERT_TRUE (host.start()) << host.output();

    XmosDevice device (host.runFolder());
    ASSERT_TRUE (device.open());
    SpecialAudioMgr engine;
    zeltest::EmptyEffectGraph graph;
    // The graph has to be in place before the engine is switched on, as the signal runs through it
    // from the microphone to the recording side.
    engine.addAudioCallback (&graph.player);
    {
        VstPanel page (&device, engine, effects);
        // An open device alone does not start the engine: switch and meter are still at rest until
        // the click.
        EXPECT_FALSE (page.getEngineSwitch().getToggleState());
        EXPECT_EQ (page.getLevelMeter().getUpperBar().getShownLevel(), 0.0);

        click (page.getEngineSwitch());
        ASSERT_NE (engine.getCurrentAudioDevice(), nullptr) << "the engine did not open";
        EXPECT_TRUE (page.getEngineSwitch().getToggleState());
        EXPECT_TRUE (zeltest::boxMessage().isEmpty());

        // The microphone entering the graph above, what goes to the recording side below: both
        // near the tone's 0.3 peak.
        const auto& meter = page.getLevelMeter();
        EXPECT_TRUE (pumpUntil (
            [&] { return meter.getUpperBar().getShownLevel() > 0.1 && meter.getLowerBar().getShownLevel() > 0.1; }))
            << meter.getUpperBar().getShownLevel() << " " << meter.getLowerBar().getShownLevel();
        // Twice the tone's peak is the upper limit, so a level that was doubled or badly scaled
        // would stand out, while the exact reading is left open.
        EXPECT_LT (meter.getUpperBar().getShownLevel(), 0.6);
        // The peak mark is set to one and a half times the level and stops at 1: a level of 0.3
        // gives 0.45. The wide tolerance is needed because level and mark fall at different speeds
        // between updates.
        EXPECT_NEAR (meter.getUpperBar().getPeak(), std::min (1.0, 1.5 * meter.getUpperBar().getShownLevel()), 0.2);

        // Off: the engine closes and the bars fall back to nothing.
        click (page.getEngineSwitch());
        EXPECT_EQ (engine.getCurrentAudioDevice(), nullptr);
        // The bars sink step by step after the engine has closed, so reaching exactly 0 takes
        // several updates and has to be waited for.
        EXPECT_TRUE (pumpUntil (
            [&] { return meter.getUpperBar().getShownLevel() == 0.0 && meter.getUpperBar().getPeak() == 0.0; }));

        // The engine opened by someone else (device arrival) shows as on.
        ASSERT_TRUE (engine.initialiseDefaultDevice().isEmpty());
        // Nobody clicked the switch, so the page has to notice the open engine by itself while
        // messages are pumped.
        EXPECT_TRUE (pumpUntil ([&] { return page.getEngineSwitch().getToggleState(); }));
        engine.closeAudioDevice();
    }
    // The graph is declared after the engine and destroyed before it, so its player must be
    // removed while both still exist.
    engine.removeAudioCallback (&graph.player);
}

// Feeds the bar by hand, without an engine or a timer, so each call to update is exactly one step
// and the numbers can be checked.
TEST (VolColorBar, RisesAtOnceAndFallsByTheFixedSteps)
{
    VolColorBar bar;
    bar.update (0.5);
    EXPECT_DOUBLE_EQ (bar.getShownLevel(), 0.5);
    EXPECT_DOUBLE_EQ (bar.getPeak(), 0.75);
    // One silent update takes 0.02 off the level and 0.01 off the peak, giving 0.48 and 0.74;
    // neither drops straight to 0.
    bar.update (0.0);
    EXPECT_DOUBLE_EQ (bar.getShownLevel(), 0.48);
    EXPECT_DOUBLE_EQ (bar.getPeak(), 0.74);
    // One and a half times 0.9 would be 1.35, so the peak is held at 1.
    bar.update (0.9);
    EXPECT_DOUBLE_EQ (bar.getPeak(), 1.0) << "never above 1";
    // A level that is not a number has to count as silence and must not stick in the bar. At the
    // steps above, 0.9 needs 45 updates and the peak of 1 needs 100, so 200 are enough, and the
    // values must stop at 0 without going below it.
    for (int i = 0; i < 200; ++i)
        bar.update (std::nan (""));
    EXPECT_EQ (bar.getShownLevel(), 0.0);
    EXPECT_EQ (bar.getPeak(), 0.0);
}
