// The folder the program writes: its own folder while it may write there, else a per-user data
// folder that starts as a copy of the shipped folders (but for the files read from the program's
// folder) and never loses what the user has.
#include "base/ProgramFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace zel;

namespace
{
class ProgramFolderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (root.createDirectory()); }
    void TearDown() override { root.deleteRecursively (false); }

    // Creates the parent folders as needed and returns the file. It uses EXPECT because the ASSERT
    // macros cannot be used in a function that returns a value.
    juce::File put (const juce::String& path, const juce::String& text)
    {
        const auto f = root.getChildFile (path);
        EXPECT_TRUE (f.getParentDirectory().createDirectory());
        EXPECT_TRUE (f.replaceWithText (text));
        return f;
    }

    // A missing file, or a folder of that name, gives a marker text, which keeps it apart from a
    // file that exists but is empty.
    static juce::String textOf (const juce::File& f) { return f.existsAsFile() ? f.loadFileAsString() : "<none>"; }

    juce::File root = juce::File::createTempFile ("zel-folder");
};

/** Sets an environment variable for the scope (unset for nothing), as it was afterwards. */
struct ScopedEnvironment
{
    // Only the pointer to the name is kept, so the name must outlive the object, as a literal
    // does. The old value is copied before the change because setenv may invalidate what getenv
    // returned.
    ScopedEnvironment (const char* nameToSet, std::optional<std::string> value) : name (nameToSet)
    {
        if (const char* old = std::getenv (name))
            saved = old;
        // No value removes the variable, while an empty string sets it to empty; the two are
        // different cases for the code under test.
        value ? ::setenv (name, value->c_str(), 1) : ::unsetenv (name);
    }
    // A variable that was not set before is removed again, not left empty.
    ~ScopedEnvironment() { saved ? ::setenv (name, saved->c_str(), 1) : ::unsetenv (name); }

    const char* name;
    std::optional<std::string> saved;
};
} // namespace

TEST_F (ProgramFolderTest, TheCopyAddsWhatIsMissingAndKeepsWhatTheUserHas)
{
    const auto shipped = root.getChildFile ("program"), user = root.getChildFile ("data/zel-audio");
    put ("program/setting/lang.xml", "shipped lang");
    put ("program/setting/eq.xml", "shipped equaliser presets");
    put ("program/setting/online-eq.json", "shipped catalogue");
    put ("program/setting/lang-set.xml", "shipped choice");
    put ("program/effect/Voices/robot.efx", "shipped preset");
    // This subfolder of imgs is copied although the other shipped picture, under imgs/bk, is not.
    put ("program/imgs/eq/online-eq-imgs/a.png", "catalogue picture");
    put ("program/imgs/bk/win-bk.png", "shipped picture");
    // In place before the first copy, with a different text from the shipped file of the same
    // name, so an overwrite would show.
    put ("data/zel-audio/setting/lang-set.xml", "the user's choice");

    // The returned list holds one text for each problem, so empty means that everything was
    // copied.
    EXPECT_TRUE (ProgramFolder::copyMissing (shipped, user).isEmpty());

    const struct
    {
        const char* path;
        const char* text;
    } expected[]{{"setting/lang-set.xml", "the user's choice"},
                 // Read from the program's folder: a copy would hide a newer installation's.
                 {"setting/lang.xml", "<none>"},
                 {"setting/eq.xml", "<none>"},
                 {"setting/online-eq.json", "<none>"},
                 {"effect/Voices/robot.efx", "shipped preset"},
                 {"imgs/eq/online-eq-imgs/a.png", "catalogue picture"},
                 {"imgs/bk/win-bk.png", "<none>"}}; // read from the program's folder, never copied
    for (const auto& e : expected)
        EXPECT_EQ (textOf (user.getChildFile (e.path)), e.text) << e.path;
    EXPECT_TRUE (user.getChildFile ("vst").isDirectory()) << "every written folder exists, shipped or not";

    // A later start: the user's changes stay, a file new in the shipped folders arrives.
    user.getChildFile ("effect/Voices/robot.efx").replaceWithText ("the user's preset");
    // This file appears only after the first copy, so the second one has to look at the single
    // files and not just at whether the folder exists.
    put ("program/setting/new.xml", "new");
    EXPECT_TRUE (ProgramFolder::copyMissing (shipped, user).isEmpty());
    EXPECT_EQ (textOf (user.getChildFile ("effect/Voices/robot.efx")), "the user's preset");
    EXPECT_EQ (textOf (user.getChildFile ("setting/new.xml")), "new");
}

TEST_F (ProgramFolderTest, WhatCannotBeCopiedIsReportedAndTheRestIsCopied)
{
    const auto shipped = root.getChildFile ("program"), user = root.getChildFile ("user");
    put ("program/setting/lang.xml", "lang");
    put ("program/effect/a.efx", "preset");
    // A pipe without a writer would block a copy that simply opened it for reading.
    ASSERT_EQ (::mkfifo (root.getChildFile ("program/effect/pipe.efx").getFullPathName().toRawUTF8(), 0600), 0);
    // A plain file occupies the name of a folder that the copy needs.
    put ("user/setting", "a file where the folder belongs");

    const auto problems = ProgramFolder::copyMissing (shipped, user);

    // The blocked setting folder and the pipe give one problem each. The assertion prints the
    // whole list when the number differs.
    ASSERT_EQ (problems.size(), 2) << problems.joinIntoString ("\n");
    EXPECT_TRUE (problems.joinIntoString ("\n").contains (user.getChildFile ("setting").getFullPathName()));
    EXPECT_TRUE (problems.joinIntoString ("\n").contains ("pipe.efx"));
    EXPECT_EQ (textOf (user.getChildFile ("effect/a.efx")), "preset");
    EXPECT_FALSE (user.getChildFile ("effect/pipe.efx").exists());
    // The file in the way is the user's, so it is reported and left as it was.
    EXPECT_EQ (textOf (user.getChildFile ("setting")), "a file where the folder belongs");
}

TEST_F (ProgramFolderTest, AFolderIsWritableOnlyWhenItsPermissionsSaySo)
{
    const auto folder = root.getChildFile ("f");
    ASSERT_TRUE (folder.createDirectory());
    // The pointer refers to the text inside folder, which therefore has to stay alive and
    // unchanged while path is used.
    const auto path = folder.getFullPathName().toRawUTF8();

    // The first digit is the owner's: 7 includes the write bit (2), 5 is only read and enter (4 +
    // 1). In 0577 everyone but the owner may write, so a check for any write bit at all would
    // wrongly say yes.
    const struct
    {
        mode_t mode;
        bool writable;
    } cases[]{{0755, true}, {0700, true}, {0555, false}, {0500, false}, {0577, false}};

    for (const auto& c : cases)
    {
        ASSERT_EQ (::chmod (path, c.mode), 0);
        EXPECT_EQ (ProgramFolder::isWritableFolder (folder), c.writable) << std::oct << c.mode;
    }
    ::chmod (path, 0700);

    EXPECT_FALSE (ProgramFolder::isWritableFolder (root.getChildFile ("missing")));
    // A plain file is refused even though it can be written, because it is not a folder.
    EXPECT_FALSE (ProgramFolder::isWritableFolder (put ("file", "x")));
}

TEST_F (ProgramFolderTest, TheUserDataFolderFollowsXdgDataHome)
{
    // HOME points into the test's folder, so the expected fallback does not depend on who runs the
    // test.
    ScopedEnvironment home ("HOME", root.getFullPathName().toStdString());
    const auto fallback = root.getChildFile (".local/share/zel-audio");

    // Only an absolute path is followed. An unset, empty or relative value leads to .local/share
    // under HOME.
    const struct
    {
        std::optional<std::string> dataHome;
        juce::File expected;
    } cases[]{
        {"/srv/data", juce::File ("/srv/data/zel-audio")}, {{}, fallback}, {"", fallback}, {"relative/data", fallback}};

    for (const auto& c : cases)
    {
        // Lives for one round of the loop, so each case starts from the variable as it was before
        // the test.
        ScopedEnvironment dataHome ("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ (ProgramFolder::userDataFolder(), c.expected) << c.dataHome.value_or ("unset");
    }
}

TEST (ProgramFolder, AnUninstalledBuildWritesInItsOwnFolder)
{
    // A precondition: if the program's folder were not writable, the per-user folder would be
    // chosen and the comparisons below would not apply.
    ASSERT_TRUE (ProgramFolder::isWritableFolder (ProgramFolder::get()));
    EXPECT_EQ (ProgramFolder::writableFolder(), ProgramFolder::get());
    EXPECT_EQ (ProgramFolder::writableFile ("setting/lang-set.xml"),
               ProgramFolder::get().getChildFile ("setting/lang-set.xml"));
}
