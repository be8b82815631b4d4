// The effect preset browser over a temporary "effect" folder: names that would lead out of the
// tree, deleting through links, the order of the lists, and which category an action applies to.
#include "ui/pages/effects/EffectList.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "ui/pages/effects/EffectPresets.h"
#include <gtest/gtest.h>

#include "tests/support/DesktopWindows.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/QuietXErrors.h"

#include <string>
#include <thread>
#include <vector>

using namespace zel;
using zeltest::findOnDesktop;

namespace
{
// Chinese literals go through here because juce::String expects plain ASCII from a bare char
// pointer.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

/** The effects page as the browser sees it: every effect it is asked to load. */
struct Owner : juce::MessageListener
{
    // Posted messages arrive through the message loop, so a test has to pump before it reads
    // requests. Other message types are ignored, but a MyMessage with a different code fails the
    // test.
    void handleMessage (const juce::Message& message) override
    {
        if (const auto* m = dynamic_cast<const MyMessage*> (&message); m != nullptr)
        {
            EXPECT_EQ (m->code, MessageCodes::effectByName);
            requests.add (m->text1);
        }
    }

    juce::StringArray requests;
};

// Gives each test its own root folder with "effect" inside it. The extra level matters: a name
// such as "../x" that got through would land in root, where tree() sees it and TearDown removes
// it.
class EffectBrowser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This picks an unused name without creating anything; the folder is made on the next
        // line.
        root = juce::File::createTempFile ("zel-effects");
        ASSERT_TRUE (root.createDirectory());
        effect = root.getChildFile ("effect");
        ASSERT_TRUE (effect.createDirectory());
    }

    void TearDown() override
    {
        // A box left open by a failed test would be found by the next test's desktop search.
        // Deleting a window takes it off the desktop, which ends the loop.
        while (auto* w = findOnDesktop<juce::AlertWindow>())
            delete w;
        // false means links are removed without following them to their targets.
        root.deleteRecursively (false);
    }

    /** A folder (or file) that did not exist a moment before the previous one: creation order is
        what the lists show, and it must not depend on the clock's resolution. */
    static void createInOrder (const juce::File& f, bool folder)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        ASSERT_TRUE (folder ? f.createDirectory().wasOk() : f.create().wasOk()) << f.getFullPathName();
    }

    /** Every path below `root` (the test's whole tree), for "nothing appeared elsewhere". */
    juce::StringArray tree() const
    {
        juce::StringArray paths;
        for (const auto& f :
             root.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
            paths.add (f.getRelativePathFrom (root));
        // A folder search promises no order, so the paths are sorted, case-sensitively, to make
        // two trees comparable.
        paths.sort (false);
        return paths;
    }

    const QuietXErrors quietX;
    juce::File root, effect;
    Owner owner;
};
} // namespace

TEST_F (EffectBrowser, OnlyAPlainNameBecomesACategoryOrAPresetName)
{
    // Only the last name is acceptable. The others are blank, contain a separator, start with a
    // dot or a tilde, or are too long for common file systems.
    const std::vector<juce::String> names{"",
                                          "  ",
                                          "a/b",
                                          "..",
                                          "../x",
                                          ".hidden",
                                          "~x",
                                          "x\\y",
                                          juce::String::repeatedString ("n", 300),
                                          utf8 ("唱歌2")};
    const auto before = tree();

    // Add a category: the dialog answers only a name it accepts; it refuses the rest with a box.
    juce::StringArray accepted;
    for (const auto& name : names)
    {
        SCOPED_TRACE (name.toStdString());
        AddDirectoryComponent dialog ([&] (const juce::String& result) { accepted.add (result); });
        dialog.getEditor().setText (name, false);
        // triggerClick posts the click instead of running it at once, so the loop is pumped before
        // the result is checked.
        dialog.getOkButton().triggerClick();
        zeltest::pumpFor (20);
        // The good name comes last, so the list is still empty for each bad one and a box is
        // required. The empty test also guards the index, which would otherwise be -1. Answering
        // the box keeps it from being mistaken for the next name's.
        if (accepted.isEmpty() || accepted[accepted.size() - 1] != name.trim())
            EXPECT_TRUE (zeltest::answerBox (utf8 ("确定"))) << "refused with a message";
    }
    EXPECT_EQ (accepted, juce::StringArray (utf8 ("唱歌2")));

    // Save a preset: the same rule for the name, with a category to save into.
    ASSERT_TRUE (effect.getChildFile ("voices").createDirectory());
    juce::StringArray answers;
    for (const auto& name : names)
    {
        SCOPED_TRACE (name.toStdString());
        SaveToDirectory dialog (effect, [&] (const juce::String& result) { answers.add (result); });
        dialog.getEditor().setText (name, false);
        dialog.getOkButton().triggerClick();
        zeltest::pumpFor (20);
        // The separate blank test is needed because every string ends with an empty one, so
        // endsWith alone would count a blank name as answered. A box is answered if there is one
        // but not demanded; the comparison after the loop catches a bad name that was accepted.
        if (answers.isEmpty() || !answers[answers.size() - 1].endsWith (name.trim()) || name.trim().isEmpty())
            if (findOnDesktop<juce::AlertWindow>() != nullptr)
                EXPECT_TRUE (zeltest::answerBox (utf8 ("确定")));
    }
    // The answer is category and name joined by a slash, without the file extension.
    EXPECT_EQ (answers, juce::StringArray (utf8 ("voices/唱歌2")));

    // The test made "voices" itself, so it is the one addition allowed; sorting again matches the
    // order tree() returns.
    auto expected = before;
    expected.add ("effect/voices");
    expected.sort (false);
    EXPECT_EQ (tree(), expected) << "nothing was created by the dialogs themselves";
}

TEST_F (EffectBrowser, TheSaveDialogWithoutCategoriesSaysSoAndAnswersEmpty)
{
    juce::StringArray answers;
    SaveToDirectory dialog (effect, [&] (const juce::String& result) { answers.add (result); });
    dialog.getEditor().setText ("mine", false);
    dialog.getOkButton().triggerClick();

    ASSERT_TRUE (zeltest::pumpUntil ([] { return findOnDesktop<juce::AlertWindow>() != nullptr; }, 5));
    EXPECT_EQ (zeltest::boxMessage(), utf8 ("还没有创建类别, 请到列表界面,创建类别,然后再保存!"));
    EXPECT_TRUE (answers.isEmpty()) << "answers once the message is read";
    ASSERT_TRUE (zeltest::answerBox (utf8 ("确定")));
    // One entry holding an empty string, which differs from an empty list: the callback ran
    // exactly once.
    EXPECT_EQ (answers, juce::StringArray (juce::String()));
}

TEST_F (EffectBrowser, ListsInCreationOrderWithTheirOwnNames)
{
    // The creation order differs from the alphabetical one, so a list sorted by name would fail.
    for (const auto* name : {"zeta", "alpha", "mid"})
        createInOrder (effect.getChildFile (name), true);
    // x.txt must be left out and UPPER.EFX kept, so the extension is matched without regard to
    // case. a.b.efx loses its last extension only and shows as "a.b".
    for (const auto* name : {"b.efx", "a.b.efx", "x.txt", "UPPER.EFX", "c.efx"})
        createInOrder (effect.getChildFile ("zeta").getChildFile (name), false);
    // A folder whose name ends in .efx is not a preset and must not be listed.
    ASSERT_TRUE (effect.getChildFile ("zeta").getChildFile ("folder.efx").createDirectory());

    // A later change inside the first category does not move it.
    createInOrder (effect.getChildFile ("zeta").getChildFile ("later.efx"), false);

    // Adding later.efx changed the folder's modification time, so ordering by that would have
    // moved "zeta" to the end.
    EXPECT_EQ (EffectPresets::categoriesIn (effect), juce::StringArray ("zeta", "alpha", "mid"));
    EXPECT_EQ (EffectPresets::effectsIn (effect.getChildFile ("zeta")),
               juce::StringArray ("b", "a.b", "UPPER", "c", "later"));

    effect_list browser (owner, effect);
    browser.setSize (400, 300);
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return browser.getEffects().size() == 5; }, 5))
        << "the first category's effects are shown at once";
    EXPECT_EQ (browser.getShownCategory(), "zeta");

    browser.getEffectList().selectRow (1);
    // Exactly one request: a load sent merely by opening the browser would make the count or the
    // name wrong.
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return owner.requests.size() == 1; }, 5));
    EXPECT_EQ (owner.requests[0], "zeta/a.b");
}

TEST_F (EffectBrowser, DeletingACategoryNeverFollowsALink)
{
    // Lies beside "effect" but still under root, so it is out of the browser's tree and yet
    // cleaned up with it.
    const auto outside = root.getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (outside.getChildFile ("keep.txt").replaceWithText ("mine"));

    createInOrder (effect.getChildFile ("real"), true);
    ASSERT_TRUE (effect.getChildFile ("real").getChildFile ("x.efx").create());
    // The link is placed inside a real category here, and two lines below a link stands as the
    // category itself; deleting must spare the target in both cases.
    ASSERT_TRUE (outside.createSymbolicLink (effect.getChildFile ("real").getChildFile ("link"), true));
    createInOrder (effect.getChildFile ("other"), true);
    ASSERT_TRUE (outside.createSymbolicLink (effect.getChildFile ("linked"), true));

    for (const auto* category : {"real", "linked"})
    {
        SCOPED_TRACE (category);
        // Built anew for each category, so the second round starts from the folder as the first
        // deletion left it.
        effect_list browser (owner, effect);
        browser.setSize (400, 300);
        zeltest::pumpFor (20);

        // Looked up by name, since rows shift once a category has been deleted.
        const auto row = browser.getCategories().indexOf (category);
        ASSERT_GE (row, 0);
        browser.getCategoryList().selectRow (row);
        browser.getDeleteCategoryButton().triggerClick();
        zeltest::pumpFor (20);
        EXPECT_EQ (zeltest::boxMessage(), utf8 ("确定删除此分类吗?"));
        ASSERT_TRUE (zeltest::answerBox (utf8 ("确定")));
        // Two boxes follow each other, the question and then the notice that it is done, both
        // closed by the same button text.
        ASSERT_TRUE (zeltest::answerBox (utf8 ("确定"))) << "删除完成!";

        // exists() looks through a link to its target, so a leftover link that leads nowhere would
        // pass as gone; isSymbolicLink covers that case.
        EXPECT_FALSE (effect.getChildFile (category).exists() || effect.getChildFile (category).isSymbolicLink());
        EXPECT_EQ (outside.getChildFile ("keep.txt").loadFileAsString(), "mine");
        EXPECT_EQ (browser.getCategories().indexOf (category), -1);
    }
    EXPECT_TRUE (outside.isDirectory());
}

TEST_F (EffectBrowser, DeletingActsOnWhatTheListsShow)
{
    createInOrder (effect.getChildFile ("first"), true);
    createInOrder (effect.getChildFile ("second"), true);
    // Both categories hold the same file name, so deleting from the wrong one would show.
    for (const auto* category : {"first", "second"})
        ASSERT_TRUE (effect.getChildFile (category).getChildFile ("same.efx").create());

    effect_list browser (owner, effect);
    browser.setSize (400, 300);
    zeltest::pumpFor (20);

    // Nothing selected: each delete says what to select first.
    browser.getEffectList().deselectAllRows();
    browser.getDeleteEffectButton().triggerClick();
    zeltest::pumpFor (20);
    EXPECT_EQ (zeltest::boxMessage(), utf8 ("请先选择一个音效!"));
    ASSERT_TRUE (zeltest::answerBox (utf8 ("确定")));

    // Two categories selected, the second one's effects shown: delete category refuses, delete
    // effect takes the shown category's file.
    browser.getCategoryList().selectRow (1);
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return browser.getShownCategory() == "second"; }, 5));
    // The last false keeps the earlier selection, which makes two selected rows.
    browser.getCategoryList().selectRow (0, false, false);
    ASSERT_EQ (browser.getCategoryList().getNumSelectedRows(), 2);
    zeltest::pumpFor (20);
    browser.getDeleteCategoryButton().triggerClick();
    zeltest::pumpFor (20);
    EXPECT_EQ (zeltest::boxMessage(), utf8 ("请选择一个分类!"));
    ASSERT_TRUE (zeltest::answerBox (utf8 ("确定")));

    // Read from the browser after both selections, so the checks below follow whichever category
    // is really on display.
    const auto shown = browser.getShownCategory();
    browser.getEffectList().selectRow (0);
    zeltest::pumpFor (20);
    browser.getDeleteEffectButton().triggerClick();
    zeltest::pumpFor (20);
    EXPECT_EQ (zeltest::boxMessage(), utf8 ("确定删除音效吗?"));
    ASSERT_TRUE (zeltest::answerBox (utf8 ("确定")));

    const auto other = shown == "first" ? "second" : "first";
    EXPECT_FALSE (effect.getChildFile (shown).getChildFile ("same.efx").exists()) << shown;
    EXPECT_TRUE (effect.getChildFile (other).getChildFile ("same.efx").exists()) << other;
}

TEST_F (EffectBrowser, PresetAddressesResolveOnlyInsideTheTree)
{
    struct Case
    {
        const char* address;
        const char* file; // relative to "effect", nullptr when refused
    };
    // One part is a file directly under "effect" and two parts are category and preset; three
    // parts are refused. So are an empty part, as in "cat/", a part starting with a dot, and an
    // absolute path.
    const Case cases[]{
        {"default", "default.efx"}, {"原声/纯原声", "原声/纯原声.efx"}, {"a/b/c", nullptr}, {"../x", nullptr},
        {"x/..", nullptr},          {"/etc/passwd", nullptr},           {"", nullptr},      {"cat/", nullptr},
        {".hidden/x", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        // None of these files is created, so an address resolves without its preset having to
        // exist.
        const auto file = EffectPresets::fileOf (effect, utf8 (c.address));
        // The path is read from the optional only when the check fails, and then it does hold a
        // value.
        if (c.file == nullptr)
            EXPECT_FALSE (file.has_value()) << file->getFullPathName();
        else
        {
            ASSERT_TRUE (file.has_value());
            EXPECT_EQ (*file, effect.getChildFile (utf8 (c.file)));
        }
    }
}
