// The language tables: numbering, the active language, and the files they come from.
#include "base/LanguageTables.h"
#include "base/WebAddressLauncher.h"
#include "tests/support/WithoutFileOverride.h"
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace zel;

namespace
{
// Writes a pair of files, the texts and the language choice, into a private folder, loads them
// into a LanguageTables and checks which texts come out. The fixture's loaded() does both steps,
// and tests that change the language load the same files into a second object to see what reached
// the disk. The cases cover the numbering, odd or damaged contents, files that are no ordinary
// files, and writes that fail. A last test, outside the fixture, reads the language file the
// program ships with.
class LanguageTablesTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File langFile() const { return folder.getChildFile ("setting/lang.xml"); }
    juce::File langSetFile() const { return folder.getChildFile ("setting/lang-set.xml"); }

    // nullopt removes the file.
    void write (const juce::File& file, std::optional<juce::String> text)
    {
        // Whatever stood there goes first, so a case without text really has no file.
        file.deleteFile();

        if (text)
        {
            ASSERT_TRUE (file.getParentDirectory().createDirectory() && file.replaceWithText (*text));
        }
    }

    // Puts both files in place before loading, replacing those of an earlier call. The tables are
    // returned by value and keep their own copy of the texts, so one test can hold several results
    // side by side.
    LanguageTables loaded (std::optional<juce::String> lang, std::optional<juce::String> langSet)
    {
        write (langFile(), lang);
        write (langSetFile(), langSet);
        LanguageTables tables;
        tables.load (langFile(), langSetFile());
        return tables;
    }

    juce::File folder = juce::File::createTempFile ("zel-lang");
};

// The entries are named differently in the two languages because their position counts and not
// their name. The nested <i> elements and the second <chinese> element are there for the tests on
// joined text and on taking the first match.
const juce::String twoLanguages = juce::CharPointer_UTF8 (R"(<?xml version="1.0" encoding="UTF-8"?>
<texts>
  <chinese><a>零</a><b>一</b><c>二<i>半</i></c></chinese>
  <english><x>zero</x><y>one</y><z>two<i>half</i></z></english>
  <chinese><a>not used</a></chinese>
</texts>)");

// The value goes in unescaped, so it must not contain markup characters.
juce::String languageSet (const juce::String& value)
{
    return "<?xml version=\"1.0\"?>\n<set><default>" + value + "</default></set>";
}
} // namespace

TEST_F (LanguageTablesTest, TextNIsTheNthChildOfTheActiveLanguage)
{
    auto english = loaded (twoLanguages, languageSet ("2"));
    EXPECT_EQ (english.getActiveLanguage(), 2);
    EXPECT_EQ (english.text (1), "one");
    EXPECT_EQ (english.text (2), "twohalf") << "all the text an entry contains, joined";

    auto chinese = loaded (twoLanguages, languageSet ("1"));
    EXPECT_EQ (chinese.text (0), juce::String (juce::CharPointer_UTF8 ("零")));
    EXPECT_EQ (chinese.getNumTexts (1), 3) << "the first chinese element only";

    // With three entries the valid numbers are 0 to 2: 3 is the first one past the end, 52 is far
    // beyond it and -1 lies before the start.
    for (int n : {3, 52, -1})
        EXPECT_EQ (chinese.text (n), juce::String()) << n;
}

TEST_F (LanguageTablesTest, OnlyTwoSelectsEnglish)
{
    // The number is kept as read, but any of these values other than 2 shows the Chinese texts. So
    // "7" stays 7 and "two" reads as 0, while an empty or absent element counts as 1.
    const struct
    {
        std::optional<juce::String> langSet;
        int active;
        const char* firstText;
    } cases[]{{languageSet ("2"), 2, "zero"},
              {languageSet ("1"), 1, "零"},
              {languageSet ("7"), 7, "零"},
              {languageSet (""), 1, "零"},
              {"<set><default/></set>", 1, "零"},
              {languageSet ("two"), 0, "零"},
              {languageSet (" 2 "), 2, "zero"},
              {"<set><other>2</other></set>", 1, "零"},
              {std::nullopt, 1, "零"}};

    for (const auto& c : cases)
    {
        auto tables = loaded (twoLanguages, c.langSet);
        EXPECT_EQ (tables.getActiveLanguage(), c.active) << c.langSet.value_or ("no file");
        EXPECT_EQ (tables.text (0), juce::String (juce::CharPointer_UTF8 (c.firstText)))
            << c.langSet.value_or ("no file");
    }
}

TEST_F (LanguageTablesTest, MissingOrMalformedFilesGiveEmptyTablesAndChinese)
{
    // The last entry is well-formed but has no <chinese> element and an empty <english> one, so it
    // ends up with no texts, just like the broken files.
    const std::optional<juce::String> badLangFiles[]{std::nullopt, "", "<texts><chinese><a>x</a>", "not xml at all",
                                                     "<texts><english/></texts>"};
    const std::optional<juce::String> badSetFiles[]{std::nullopt, "", "2", "<set/>"};

    for (const auto& lang : badLangFiles)
    {
        for (const auto& langSet : badSetFiles)
        {
            auto tables = loaded (lang, langSet);
            EXPECT_EQ (tables.getActiveLanguage(), 1);
            EXPECT_EQ (tables.getNumTexts (1), 0);
            EXPECT_EQ (tables.text (0), juce::String());
        }
    }

    // Languages are found by element name: a missing <chinese> must not move the English texts
    // into its place.
    auto onlyEnglish = loaded ("<texts><english><x>zero</x></english></texts>", languageSet ("2"));
    EXPECT_EQ (onlyEnglish.getNumTexts (1), 0);
    EXPECT_EQ (onlyEnglish.text (0), "zero");
}

TEST_F (LanguageTablesTest, HostileFilesReadAsMissingAndTheReasonIsLoggedOnce)
{
    // Each case puts something in place of one of the two files; loading must end, leave that
    // table as a missing file would, and say once on the error stream which file and why.
    struct Case
    {
        const char* name;
        // Picks the path the case is built on and, further down, which of the two outcomes is
        // expected.
        bool replacesLangFile;
        std::function<void (const juce::File&)> make;
        const char* reason;
    };

    // Every tag is closed, so the text is well-formed XML and its depth is the only ground for
    // refusing it.
    const auto deep = juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000);
    const Case cases[] = {
        {"lang.xml nested 30000 deep", true, [&] (const juce::File& f) { f.replaceWithText (deep); }, "deeper"},
        {"lang-set.xml nested 30000 deep", false, [&] (const juce::File& f) { f.replaceWithText (deep); }, "deeper"},
        {"lang.xml a FIFO", true, [] (const juce::File& f) { ::mkfifo (f.getFullPathName().toRawUTF8(), 0600); },
         "FIFO"},
        {"lang-set.xml a FIFO", false, [] (const juce::File& f) { ::mkfifo (f.getFullPathName().toRawUTF8(), 0600); },
         "FIFO"},
        {"lang.xml a link to /dev/zero", true,
         [] (const juce::File& f) { juce::File ("/dev/zero").createSymbolicLink (f, true); }, "device"},
        {"lang.xml a directory", true, [] (const juce::File& f) { f.createDirectory(); }, "directory"},
        {"lang.xml not XML", true, [] (const juce::File& f) { f.replaceWithText ("\x01\x02 binary"); }, "XML"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        write (langFile(), twoLanguages);
        write (langSetFile(), languageSet ("2"));
        const auto target = c.replacesLangFile ? langFile() : langSetFile();
        // The good file has to go before the case is made, since neither a FIFO nor a link can be
        // created over an existing name.
        target.deleteRecursively();
        c.make (target);

        std::ostringstream log;
        // Catches what is written to the error stream. The old buffer has to be put back before
        // log goes out of scope, or the stream would keep pointing at a destroyed object.
        auto* const previous = std::cerr.rdbuf (log.rdbuf());
        LanguageTables tables;
        // Loading runs on another thread so that a read that never ends is noticed after 30
        // seconds. The tables are declared before the future, so they outlive the thread that
        // fills them.
        auto loading = std::async (std::launch::async, [&] { tables.load (langFile(), langSetFile()); });
        const auto finished = loading.wait_for (std::chrono::seconds (30)) == std::future_status::ready;
        if (!finished)
        {
            // Release a reader stuck on the FIFO so that the failure is reported, not hung.
            const int writer = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            // Without blocking, a FIFO opens for writing only if a reader has it open or is
            // waiting to. Closing it again then gives that reader the end of the file, which lets
            // it finish.
            if (writer >= 0)
                ::close (writer);
        }
        // The loader must be done before the stream's buffer is swapped back, because it may still
        // be writing to it.
        loading.wait();
        std::cerr.rdbuf (previous);
        ASSERT_TRUE (finished) << "loading waited on the file";

        const auto lines = juce::StringArray::fromLines (juce::String (log.str()).trim());
        // Exactly one line is allowed, so neither silence nor a repeated message passes.
        ASSERT_EQ (lines.size(), 1) << log.str();
        EXPECT_TRUE (lines[0].contains (target.getFullPathName())) << lines[0];
        EXPECT_TRUE (lines[0].contains (c.reason)) << lines[0];

        if (c.replacesLangFile)
        {
            EXPECT_EQ (tables.getNumTexts (1), 0);
            EXPECT_EQ (tables.getNumTexts (2), 0);
            // The choice file is intact in this branch, so English stays active even though there
            // are no texts to show.
            EXPECT_EQ (tables.getActiveLanguage(), 2);
        }
        else
        {
            // Here only the choice is lost: the language falls back to 1 and the texts still load.
            EXPECT_EQ (tables.getActiveLanguage(), 1);
            EXPECT_EQ (tables.text (0), juce::String (juce::CharPointer_UTF8 ("零")));
            // Choosing a language replaces the refused file, as it would create a missing one.
            if (!target.isDirectory())
            {
                EXPECT_TRUE (tables.setActiveLanguage (2));
                // A fresh object knows only what is on disk, so this proves the choice was saved
                // and not just remembered.
                LanguageTables reloaded;
                reloaded.load (langFile(), langSetFile());
                EXPECT_EQ (reloaded.getActiveLanguage(), 2);
            }
        }
        target.deleteRecursively();
    }
}

TEST_F (LanguageTablesTest, SettingEnglishWritesTwoAndKeepsEverythingElse)
{
    // The input has bare line feeds, no encoding, an attribute, another element and a second
    // <default>, so a change to any of them would show in the result.
    auto tables = loaded (twoLanguages, "<?xml version=\"1.0\"?>\n<set version=\"3\">\n  <note>keep me</note>\n"
                                        "  <default>1</default>\n  <default>9</default>\n</set>");

    ASSERT_TRUE (tables.setActiveLanguage (2));
    EXPECT_EQ (tables.text (0), "zero");

    const auto written = langSetFile().loadFileAsString();
    EXPECT_TRUE (written.startsWith ("<?xml"));
    EXPECT_TRUE (written.contains ("\r\n"));
    // Taking out every CR LF pair must leave no line feed; one that remained had no carriage
    // return.
    EXPECT_FALSE (written.replace ("\r\n", "").containsChar ('\n')) << "every line ends in CR LF";

    EXPECT_TRUE (written.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << written;

    // Only the number differs from what was there.
    auto root = juce::XmlDocument::parse (written);
    ASSERT_NE (root, nullptr);
    const auto expected = juce::parseXML ("<set version=\"3\"><note>keep me</note><default>2</default>"
                                          "<default>9</default></set>");
    // Compares the parsed trees, so indentation doesn't matter. The first <default> goes from 1 to
    // 2 while the second keeps its 9.
    EXPECT_TRUE (root->isEquivalentTo (expected.get(), false)) << written;

    LanguageTables reloaded;
    reloaded.load (langFile(), langSetFile());
    EXPECT_EQ (reloaded.getActiveLanguage(), 2);
}

TEST_F (LanguageTablesTest, SettingALanguageRepairsAMissingFileOrElement)
{
    // The last two cases have markup inside <default>. Setting only the plain text there could
    // leave the old digits behind: 2 followed by a nested 3, read as joined text, would give 23.
    const std::optional<juce::String> setFiles[]{std::nullopt,
                                                 "garbage",
                                                 "<set/>",
                                                 "<set><default/></set>",
                                                 "<set><default><b>1</b></default></set>",
                                                 "<set><default>1<b>3</b></default></set>"};

    for (const auto& langSet : setFiles)
    {
        auto tables = loaded (twoLanguages, langSet);
        EXPECT_TRUE (tables.setActiveLanguage (2)) << langSet.value_or ("no file");

        LanguageTables reloaded;
        reloaded.load (langFile(), langSetFile());
        EXPECT_EQ (reloaded.getActiveLanguage(), 2) << langSet.value_or ("no file");
    }
}

TEST_F (LanguageTablesTest, AFailedWriteReportsFailureAndLeavesTheOldFileAsItWas)
{
    const juce::String before = "<?xml version=\"1.0\"?>\n<set><default>1</default></set>";
    auto tables = loaded (twoLanguages, before);
    juce::MemoryBlock bytesBefore;
    // The bytes are taken from disk and not from the string above, since writing text may convert
    // its line ends.
    ASSERT_TRUE (langSetFile().loadFileAsData (bytesBefore));
    const auto settingFolder = langSetFile().getParentDirectory();
    // The old file stays readable, but no temporary can be created next to it and nothing can be
    // renamed over it.
    ASSERT_EQ (::chmod (settingFolder.getFullPathName().toRawUTF8(), 0555), 0);

    // Starts as true so that only a reported failure can satisfy the check below.
    bool written = true;
    {
        // Ends before the mode is restored, so that the chmod and the checks run with the usual
        // rights again.
        const zeltest::WithoutFileOverride asAnyUser;
        written = tables.setActiveLanguage (2);
    }
    ::chmod (settingFolder.getFullPathName().toRawUTF8(), 0700);

    EXPECT_FALSE (written);
    // The switch in memory doesn't depend on saving, so a read-only installation can change
    // language until it is closed.
    EXPECT_EQ (tables.getActiveLanguage(), 2) << "the running program still switches";
    juce::MemoryBlock bytesAfter;
    ASSERT_TRUE (langSetFile().loadFileAsData (bytesAfter));
    EXPECT_EQ (bytesAfter, bytesBefore);
    // The two entries are lang.xml and lang-set.xml.
    EXPECT_EQ (settingFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2) << "no temporary left";
}

TEST (ShippedLanguageFile, HasEveryTextTheProgramShowsInBothLanguages)
{
    const juce::File shipped (ZEL_SHIPPED_LANG_FILE);
    // Leaves out numbers that need no text. 57 is among them, because it is checked separately
    // below and must be empty.
    const int used[]{3,  4,  5,  6,  7,  8,  9,  10, 11, 13, 14, 15, 16, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                     30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 44, 46, 47, 48, 49, 50, 52, 53, 54, 55, 56,
                     58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75};

    for (int language : {1, 2})
    {
        auto tables = std::make_unique<LanguageTables>();
        const auto setFile = juce::File::createTempFile ("lang-set.xml");
        setFile.replaceWithText ("<set><default>" + juce::String (language) + "</default></set>");
        tables->load (shipped, setFile);
        // The choice has already been read into the tables, so its file isn't needed any longer.
        setFile.deleteFile();

        // A lower bound only. The list above asks for more, because a text numbered 75 exists only
        // if the language has at least 76 entries, counting from 0.
        EXPECT_GE (tables->getNumTexts (language), 63);

        for (int n : used)
            EXPECT_TRUE (tables->text (n).isNotEmpty()) << "language " << language << " text " << n;

        // Nothing is fetched until a user sets a catalogue address; the about link opens only
        // what the launcher accepts.
        EXPECT_EQ (tables->text (57), juce::String()) << "language " << language;
        EXPECT_TRUE (isOpenableWebAddress (tables->text (53))) << tables->text (53);
    }

    LanguageTables shippedChoice;
    // Reads the choice file that lies beside the shipped texts, which has to start the program in
    // Chinese.
    shippedChoice.load (shipped, shipped.getSiblingFile ("lang-set.xml"));
    EXPECT_EQ (shippedChoice.getActiveLanguage(), 1);
    // Pins one known text to its number: an entry added or removed before it would shift the
    // numbering and show up here.
    EXPECT_EQ (shippedChoice.text (3), juce::String (juce::CharPointer_UTF8 ("音量")));
}
