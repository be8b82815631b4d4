// The microphone page: which choice is active, the effect requests it posts to the right panel,
// the choice it stores, at start-up and for each of the thirteen choices, and a choice that fails
// to load.
#include "ui/pages/mic/MicPanel.h"
#include "base/LanguageTables.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include <gtest/gtest.h>

#include "tests/support/PrivateSettingsStore.h"
#include "tests/support/PumpUntil.h"

#include <optional>
#include <string>
#include <vector>

using namespace zel;

namespace
{
/** The right panel as the page sees it: every effect request it receives. */
struct RequestLog : juce::MessageListener
{
    // Takes down the effect name of each MyMessage and passes over other message types. A wrong
    // code fails the test but does not stop it, so the name is still recorded.
    void handleMessage (const juce::Message& message) override
    {
        if (const auto* m = dynamic_cast<const MyMessage*> (&message))
        {
            EXPECT_EQ (m->code, MessageCodes::effectByName);
            names.push_back (m->text1.toStdString());
        }
    }

    // In order of arrival. The tests clear it before a step, so that a comparison sees that step's
    // requests alone.
    std::vector<std::string> names;
};

class MicPage : public ::testing::Test
{
protected:
    juce::PropertiesFile& settings() { return privateStore.settings(); }

    // No value removes the key, which keeps "nothing stored yet" apart from a stored "0".
    void store (const char* key, const std::optional<std::string>& value)
    {
        if (value)
            settings().setValue (key, juce::String (*value));
        else
            settings().removeValue (key);
    }

    // Reads the saved file and not the settings object in memory, so a choice that was set but not
    // yet saved would be noticed.
    static std::string storedOnDisk (const char* key)
    {
        return zeltest::PrivateSettingsStore::storedOnDisk (key).toStdString();
    }

    // Returns -1 when no choice is lit. If several are, the test fails and the last of them is
    // returned.
    static int activeChoice (MicPanel& page)
    {
        int active = -1;
        for (int i = 0; i < MicPanel::numChoices; ++i)
            if (page.getChoice (i).getToggleState())
            {
                EXPECT_EQ (active, -1) << "more than one choice is on";
                active = i;
            }
        return active;
    }

    // Declared first, so JUCE is up before the store and the log are made and is shut down after
    // they are gone.
    juce::ScopedJuceInitialiser_GUI juce;
    zeltest::PrivateSettingsStore privateStore;
    RequestLog log;
};
} // namespace

TEST_F (MicPage, StartsWithTheStoredChoiceAfterAskingForPlainVoice)
{
    // What is stored before the page is made, then the choice it must light and the requests it
    // must post, in order.
    struct Case
    {
        std::optional<std::string> type, index;
        int active;
        std::vector<std::string> requests;
    };
    // Type 1 counts from choice 1 and type 2 from choice 7: type 1, index 3 is choice 4, and type
    // 2, index 5 is choice 12. Type 0 ignores the index. A valid stored choice adds a second
    // request, even when it is plain voice again. With nothing stored, an index past its group (2,
    // 7) or an unknown type (3), plain voice stays and the first request is the only one.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, 0, {"原声/纯原声"}},
        {"0", "3", 0, {"原声/纯原声", "原声/纯原声"}},
        {"1", "3", 4, {"原声/纯原声", "唱歌/强烈电音"}},
        {"2", "0", 7, {"原声/纯原声", "变声/男变女"}},
        {"2", "7", 0, {"原声/纯原声"}},
        {"3", "1", 0, {"原声/纯原声"}},
        {"2", "5", 12, {"原声/纯原声", "变声/魔音效果"}},
        {"false", "false", 0, {"原声/纯原声", "原声/纯原声"}}, // zero as the store writes it
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("type " + c.type.value_or ("absent") + ", index " + c.index.value_or ("absent"));
        // The store lives through all cases, so both keys are set or removed each time and nothing
        // is left from the case before.
        store (SettingsKeys::micType, c.type);
        store (SettingsKeys::micIndex, c.index);
        log.names.clear();

        // The page posts its requests while it is being made, but the log receives them only when
        // the message loop runs.
        MicPanel page (&log);
        zeltest::pumpFor (20);

        EXPECT_EQ (activeChoice (page), c.active);
        EXPECT_EQ (log.names, c.requests);
    }
}

TEST_F (MicPage, EachChoiceAsksForItsEffectAndIsStored)
{
    struct Case
    {
        int choice;
        const char* name;
        const char* type;
        const char* index; // nullptr: left as it was
    };
    // The index starts at 0 in each group: choice 6 is type 1, index 5, and choice 8 is type 2,
    // index 1. The last row shows that clicking the lit choice still sends a request.
    const Case cases[]{
        {1, "唱歌/唱歌主持", "1", "0"},   {2, "唱歌/唱歌电音", "1", "1"},   {3, "唱歌/低音磁性", "1", "2"},
        {4, "唱歌/强烈电音", "1", "3"},   {5, "唱歌/压声喊麦", "1", "4"},   {6, "唱歌/变年轻一点", "1", "5"},
        {7, "变声/男变女", "2", "0"},     {8, "变声/女变男", "2", "1"},     {9, "变声/电话效果", "2", "2"},
        {10, "变声/怪兽", "2", "3"},      {11, "变声/小黄人", "2", "4"},    {12, "变声/魔音效果", "2", "5"},
        {0, "原声/纯原声", "0", nullptr}, {0, "原声/纯原声", "0", nullptr}, // the active choice again
    };

    MicPanel page (&log);
    // Lets the start-up request arrive now, so that the first case's clear removes it.
    zeltest::pumpFor (20);
    std::string lastIndex = "absent";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        log.names.clear();

        page.getChoice (c.choice).triggerClick();
        zeltest::pumpFor (30);

        EXPECT_EQ (activeChoice (page), c.choice);
        EXPECT_EQ (log.names, std::vector<std::string>{c.name});
        EXPECT_EQ (storedOnDisk (SettingsKeys::micType), c.type) << "saved at once";
        // Plain voice writes the type alone, so after choice 12 the stored index must still be 5.
        if (c.index != nullptr)
            lastIndex = c.index;
        EXPECT_EQ (storedOnDisk (SettingsKeys::micIndex), lastIndex);
    }
}

TEST_F (MicPage, AChoiceSurvivesARestartOfThePage)
{
    {
        // The inner block destroys this page before the next one is made. Only the stored settings
        // link the two: choice 9 is type 2, index 2.
        MicPanel page (&log);
        page.getChoice (9).triggerClick();
        zeltest::pumpFor (30);
    }

    log.names.clear();
    MicPanel again (&log);
    zeltest::pumpFor (20);
    EXPECT_EQ (activeChoice (again), 9);
    EXPECT_EQ (log.names, (std::vector<std::string>{"原声/纯原声", "变声/电话效果"}));
}

TEST_F (MicPage, AChoiceThatFailsToLoadIsNotLitAndTheLineSaysWhyInEitherLanguage)
{
    const auto setFile = juce::File::createTempFile ("lang-set.xml");
    setFile.replaceWithText ("<set><default>1</default></set>");
    languageTables().load (juce::File (ZEL_SHIPPED_LANG_FILE), setFile);

    MicPanel page (&log);
    // Plays the part of whatever loads the effects: posts the outcome for a choice, identified by
    // its effect name, with the reason in args[0]. The message queue takes over the message, hence
    // the release.
    const auto reply = [&] (int code, int choice, int why = 0)
    {
        auto m = std::make_unique<MyMessage> (code, MicPanel::effectName (choice));
        m->args[0] = why;
        page.postMessage (m.release());
        zeltest::pumpFor (30);
    };
    // Reports plain voice as the effect that plays, which is what the page must fall back to when
    // choice 10 fails.
    reply (MessageCodes::effectCurrent, 0);
    EXPECT_FALSE (page.getFailureLabel().isVisible());

    page.getChoice (10).triggerClick();
    zeltest::pumpFor (30);
    EXPECT_EQ (activeChoice (page), 10) << "lit while it loads";

    struct Case
    {
        int language;
        const char* text;
    };
    const Case cases[]{
        {LanguageTables::chinese, "效果加载失败, 仍使用之前的效果: 缺少所需的插件"},
        {LanguageTables::english, "Effect not loaded, the previous one plays on: a plug-in it needs is missing"},
    };
    // The failure is posted once, before the loop. Each language must then come from reloadTexts
    // alone, so the page has to remember the reason and not just the finished text.
    reply (MessageCodes::effectLoadFailed, 10, MessageCodes::effectFailurePluginMissing);
    for (const auto& c : cases)
    {
        ASSERT_TRUE (languageTables().setActiveLanguage (c.language));
        page.reloadTexts();
        EXPECT_EQ (activeChoice (page), 0) << "plain voice plays on, and is lit";
        EXPECT_TRUE (page.getFailureLabel().isVisible());
        EXPECT_EQ (page.getFailureLabel().getText(), juce::String::fromUTF8 (c.text));
    }
    EXPECT_EQ (storedOnDisk (SettingsKeys::micType), "0") << "the choice that plays is the one kept";

    // A late failure of an older choice changes nothing; the next choice clears the line.
    page.getChoice (3).triggerClick();
    // The click alone hides the line; no reply for choice 3 has been posted yet.
    zeltest::pumpFor (30);
    EXPECT_FALSE (page.getFailureLabel().isVisible());
    // The failure names choice 10 while choice 3 is the one asked for, so it must neither change
    // the lit choice nor bring the line back.
    reply (MessageCodes::effectLoadFailed, 10, MessageCodes::effectFailureFile);
    EXPECT_EQ (activeChoice (page), 3);
    reply (MessageCodes::effectCurrent, 3);
    EXPECT_EQ (activeChoice (page), 3);
    EXPECT_FALSE (page.getFailureLabel().isVisible());

    // The language tables are shared with the other tests, so the active language is set back
    // before leaving.
    ASSERT_TRUE (languageTables().setActiveLanguage (LanguageTables::chinese));
    setFile.deleteFile();
}
