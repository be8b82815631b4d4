// The settings store: where the file lives, how values are written, and how every key reads when
// it is absent or hand-edited.
#include "base/SettingsStore.h"
#include "base/SettingsKeys.h"
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace zel;

namespace
{
// The store under a temporary home folder, so the user's own file is never touched.
class SettingsStoreTest : public ::testing::Test
{
protected:
    // Each test gets its own empty home folder. Opening the store before HOME is switched could
    // lead to the user's real file, so the order of the steps matters.
    void SetUp() override
    {
        // The value is copied into a string at once, because the pointer from getenv may go stale
        // when setenv replaces the variable.
        if (const char* h = std::getenv ("HOME"))
            savedHome = h;

        // createTempFile only picks an unused name, so the folder still has to be made.
        home = juce::File::createTempFile ("zel-home");
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        properties.setStorageParameters (SettingsStore::makeOptions());
        SettingsStore::setCurrent (&properties);
    }

    // The store is detached first, so nothing can reach the properties while they close. Closing
    // writes pending values, so it has to come before the folder is deleted, or that late save
    // could bring the file back.
    void TearDown() override
    {
        SettingsStore::setCurrent (nullptr);
        properties.closeFiles();
        ::setenv ("HOME", savedHome.c_str(), 1);
        home.deleteRecursively();
    }

    juce::File settingsFile() const { return home.getChildFile (".ZEL/ZEL.settings"); }
    // Dereferences without a check, so it needs a current store, as there is after SetUp.
    juce::PropertiesFile& settings() { return *SettingsStore::userSettings(); }

    // Drops the in-memory store (saving it) and reads the file again.
    juce::PropertiesFile& reopened()
    {
        // Closing destroys the PropertiesFile object, so a reference taken from settings() earlier
        // dangles from here on. Use the returned one instead.
        properties.closeFiles();
        return settings();
    }

    void writeFile (const juce::String& text)
    {
        // Closing first lets the next settings() call read the new text, and keeps a late save of
        // the old values from overwriting it. A failed ASSERT below leaves only this helper, not
        // the test that called it.
        properties.closeFiles();
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFile().replaceWithText (text));
    }

    juce::File home;
    std::string savedHome;
    juce::ApplicationProperties properties;
};

// Parses the XML directly instead of asking the store, so a test sees what is really on disk. The
// two bracketed results let a failure message tell a missing file from a missing key.
juce::String storedXmlValue (const juce::File& file, const juce::String& key)
{
    auto root = juce::XmlDocument::parse (file);

    if (root == nullptr)
        return "<no file>";

    for (auto* value : root->getChildWithTagNameIterator ("VALUE"))
        if (value->getStringAttribute ("name") == key)
            return value->getStringAttribute ("val");

    return "<absent>";
}
} // namespace

TEST_F (SettingsStoreTest, TheFileAppearsOnTheFirstStoredValueNotAtStart)
{
    // Opening the store, which reads the file if there is one, must not create it.
    settings();
    EXPECT_FALSE (settingsFile().exists());

    settings().setValue (SettingsKeys::surroundSwitch, 1);
    EXPECT_FALSE (settingsFile().exists()) << "the delayed save waits 3000 ms";

    // Writes at once instead of waiting for the delayed save.
    SettingsStore::saveIfNeeded();
    ASSERT_TRUE (settingsFile().existsAsFile());
    EXPECT_EQ (storedXmlValue (settingsFile(), "v71 switch"), "1");
}

TEST_F (SettingsStoreTest, ValuesAreStoredAsText)
{
    juce::MemoryBlock state ("\x01\x02\x03\xff", 4);

    settings().setValue (SettingsKeys::noiseSwitch, 1);
    settings().setValue (SettingsKeys::surroundSwitch, false);
    settings().setValue (SettingsKeys::doublePrecision, true);
    settings().setValue (SettingsKeys::noiseStrength, 100.0);
    settings().setValue (SettingsKeys::customName2, juce::String (juce::CharPointer_UTF8 ("我的 EQ")));
    SettingsReadings::setBlock (settings(), SettingsKeys::customSlot1, state);
    SettingsStore::saveIfNeeded();

    // The keys are spelled out as they stand in the file, not taken from SettingsKeys, so changing
    // a constant fails here instead of silently orphaning the values users already have.
    const struct
    {
        const char* key;
        juce::String text;
    } expected[]{{"enc switch", "1"},
                 {"v71 switch", "0"},
                 {"doublePrecisionProcessing", "1"},
                 {"enc val", "100.0"},
                 {"diyRename2", juce::CharPointer_UTF8 ("我的 EQ")},
                 {"diyeq1", state.toBase64Encoding()}};

    for (const auto& e : expected)
        EXPECT_EQ (storedXmlValue (settingsFile(), e.key), e.text) << e.key;

    // The reading half of the round trip, from a fresh object. "100.0" reads as the integer 100,
    // and the fallbacks false and -1 differ from the expected values, so a lost key would show.
    auto& again = reopened();
    EXPECT_EQ (SettingsReadings::block (again, SettingsKeys::customSlot1), state);
    EXPECT_TRUE (again.getBoolValue (SettingsKeys::doublePrecision, false));
    EXPECT_EQ (again.getIntValue (SettingsKeys::noiseStrength, -1), 100);
}

TEST_F (SettingsStoreTest, EachKeyReadsByItsRuleWhenAbsentOrInvalid)
{
    using namespace SettingsReadings;
    using Stored = std::optional<const char*>;
    auto& s = settings();

    // An empty optional removes the key, so the absent case is really absent and does not see the
    // value left by the row before.
    auto store = [&s] (const char* key, Stored value)
    {
        if (value)
            s.setValue (key, juce::String (*value));
        else
            s.removeValue (key);
    };

    // Absent means on. "yes" has no leading digits and converts to 0, so it reads as off, while
    // "-1" counts as on and "2" does not.
    const struct
    {
        Stored text;
        bool on;
    } noiseSwitch[]{{{}, true}, {"1", true}, {"0", false}, {"yes", false}, {"-1", true}, {"2", false}};

    for (const auto& c : noiseSwitch)
    {
        store (SettingsKeys::noiseSwitch, c.text);
        EXPECT_EQ (noiseSuppressionOn (s), c.on) << c.text.value_or ("absent");
    }

    // Values from 0 to 100 are kept. 150 and -5 give no strength at all instead of being clamped,
    // and "x" converts to 0, which is in range and so is a valid strength.
    const struct
    {
        Stored text;
        std::optional<int> strength;
    } strengths[]{{{}, 100}, {"55", 55}, {"0", 0}, {"100", 100}, {"150", {}}, {"-5", {}}, {"x", 0}};

    for (const auto& c : strengths)
    {
        store (SettingsKeys::noiseStrength, c.text);
        EXPECT_EQ (noiseStrength (s), c.strength) << c.text.value_or ("absent");
    }

    // Unlike the noise switch, these two are off when absent. "2" is off as well, so the test is
    // for exactly 1, not for any non-zero number.
    const struct
    {
        Stored text;
        bool on;
    } exactlyOne[]{{{}, false}, {"1", true}, {"0", false}, {"2", false}, {"yes", false}};

    for (const auto& c : exactlyOne)
    {
        store (SettingsKeys::surroundSwitch, c.text);
        store (SettingsKeys::equaliserSwitch, c.text);
        EXPECT_EQ (surroundOn (s), c.on) << c.text.value_or ("absent");
        EXPECT_EQ (equaliserOn (s), c.on) << c.text.value_or ("absent");
    }

    // Only 1 to 3 name a room. The neighbours 0 and 4 read the same as an absent key.
    const struct
    {
        Stored text;
        std::optional<int> room;
    } rooms[]{{{}, {}}, {"1", 1}, {"3", 3}, {"0", {}}, {"4", {}}};

    for (const auto& c : rooms)
    {
        store (SettingsKeys::roomSize, c.text);
        EXPECT_EQ (roomSize (s), c.room) << c.text.value_or ("absent");
    }

    // Type 0 ignores the index, so "0" with "4" still gives (0, 0). The other types need one: type
    // 1 without an index gives nothing, and type 2 accepts 5 but not 6. Type 3 is out of range
    // whatever the index.
    const struct
    {
        Stored type, index;
        std::optional<std::pair<int, int>> choice;
    } mics[]{{{}, {}, {}},
             {"0", {}, std::pair (0, 0)},
             {"0", "4", std::pair (0, 0)},
             {"1", "0", std::pair (1, 0)},
             {"2", "5", std::pair (2, 5)},
             {"2", "6", {}},
             {"1", {}, {}},
             {"3", "1", {}}};

    for (const auto& c : mics)
    {
        store (SettingsKeys::micType, c.type);
        store (SettingsKeys::micIndex, c.index);
        const auto choice = micChoice (s);
        // An ASSERT, because the block below dereferences both optionals and needs them to agree
        // on holding a value.
        ASSERT_EQ (choice.has_value(), c.choice.has_value())
            << c.type.value_or ("absent") << "/" << c.index.value_or ("absent");

        if (choice)
        {
            EXPECT_EQ (std::pair (choice->type, choice->index), *c.choice);
        }
    }

    // A count that does not match the characters, or one asking for gigabytes, decodes to nothing
    // and allocates nothing.
    for (Stored text : {Stored(), Stored ("not base64"), Stored (""), Stored ("100.AAAA"), Stored ("-1.AAAA"),
                        Stored ("4294967295.AAAA")})
    {
        // The number before the dot is the byte count. In "100.AAAA" it claims 100 bytes, while
        // four base64 characters carry only 3.
        store (SettingsKeys::equaliserState, text);
        EXPECT_EQ (block (s, SettingsKeys::equaliserState).getSize(), 0u) << text.value_or ("absent");
    }

    // Four lines, one of them blank, give three entries: blank lines are dropped, not returned as
    // empty paths.
    s.setValue (SettingsKeys::recentGraphFiles, "/a/b.efx\n/c/d.efx\n\n/e.efx");
    EXPECT_EQ (recentGraphFiles (s), juce::StringArray ({"/a/b.efx", "/c/d.efx", "/e.efx"}));
    s.removeValue (SettingsKeys::recentGraphFiles);
    EXPECT_TRUE (recentGraphFiles (s).isEmpty());

    // These keys were never stored in this test, so the fallback passed by the caller comes back.
    EXPECT_FALSE (s.getBoolValue (SettingsKeys::doublePrecision, false));
    EXPECT_FALSE (s.getBoolValue (SettingsKeys::autoScalePluginWindows, false));
    EXPECT_EQ (s.getIntValue (SettingsKeys::pluginSortMethod, SettingsKeys::integerDefault), -1);
}

TEST (SettingsReadings, AutoScaleChoiceOfOnePlugin)
{
    using SettingsReadings::AutoScale;
    // Each line of the text is an identifier, a colon and a digit: 0 is scaled, 1 is not scaled,
    // and 2 reads like no entry. The first matching line wins, so :0 followed by :1 gives scaled.
    // A line without a digit is passed over and the search goes on, and an empty identifier
    // matches nothing.
    const struct
    {
        const char* text;
        const char* identifier;
        AutoScale choice;
    } cases[]{
        {"/vst/Reverb.vst3:0", "/vst/Reverb.vst3", AutoScale::scaled},
        {"/vst/Reverb.vst3:1", "/vst/Reverb.vst3", AutoScale::notScaled},
        {"/vst/Reverb.vst3:2", "/vst/Reverb.vst3", AutoScale::useDefault},
        {"\n\n/vst/Other.vst3:1\n/vst/Reverb.vst3:0\n/vst/Reverb.vst3:1", "/vst/Reverb.vst3", AutoScale::scaled},
        {"/vst/Reverb.vst3\n/vst/Reverb.vst3:1", "/vst/Reverb.vst3", AutoScale::notScaled},
        {"/vst/Other.vst3:1", "/vst/Reverb.vst3", AutoScale::useDefault},
        {"/vst/Reverb.vst3:1", "", AutoScale::useDefault},
        {"", "/vst/Reverb.vst3", AutoScale::useDefault},
    };

    for (const auto& c : cases)
        EXPECT_EQ (SettingsReadings::autoScaleChoice (c.text, c.identifier), c.choice) << c.text;
}

TEST_F (SettingsStoreTest, AHandEditedFileReadsByTheTextToIntegerRule)
{
    // The conversion takes the leading digits: "yes" has none and becomes 0, "3rd" becomes 3.
    writeFile ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
               "  <VALUE name=\"v71 switch\" val=\"yes\"/>\n  <VALUE name=\"v71 type\" val=\"3rd\"/>\n"
               "</PROPERTIES>\n");

    // The fallback is -1, so the 0 proves that the key was found and converted.
    EXPECT_EQ (settings().getIntValue (SettingsKeys::surroundSwitch, -1), 0);
    EXPECT_FALSE (SettingsReadings::surroundOn (settings()));
    EXPECT_EQ (SettingsReadings::roomSize (settings()), 3);
}

TEST_F (SettingsStoreTest, AnUnreadableFileStartsWithNoKeys)
{
    writeFile ("\x01 this is not a settings file <<<");

    EXPECT_EQ (settings().getAllProperties().size(), 0);
    // With no keys left, the noise switch falls back to its absent reading, which is on.
    EXPECT_TRUE (SettingsReadings::noiseSuppressionOn (settings()));
}

TEST_F (SettingsStoreTest, ADeletedFileIsWrittenAgainWithEverythingInMemory)
{
    settings().setValue (SettingsKeys::surroundSwitch, 1);
    SettingsStore::saveIfNeeded();
    // Deleted behind the store's back: the values in memory stay as they were.
    ASSERT_TRUE (settingsFile().deleteFile());

    // A changed value is needed here, since saveIfNeeded() writes only when something is unsaved.
    settings().setValue (SettingsKeys::roomSize, 3);
    SettingsStore::saveIfNeeded();

    // This key was not touched after the deletion, so finding it shows that a save writes the
    // whole set and not just the change.
    EXPECT_EQ (storedXmlValue (settingsFile(), "v71 switch"), "1");
    EXPECT_EQ (storedXmlValue (settingsFile(), "v71 type"), "3");
}

TEST_F (SettingsStoreTest, AnUnreadableFileIsKeptAsideAndTheStoreStartsFromTheDefaults)
{
    // What the framework would choke on (a nesting that overflows its parser's stack, a FIFO it
    // would wait on for ever) or could not read is moved beside itself, never lost or followed.
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> make;
        // A word that the logged line must contain, so each entry is refused for its own reason
        // and not by some other check.
        const char* reason;
    };

    const Case cases[] = {
        {"nested 30000 deep",
         [] (const juce::File& f)
         {
             f.replaceWithText ("<PROPERTIES>" + juce::String::repeatedString ("<a>", 30000) +
                                juce::String::repeatedString ("</a>", 30000) + "</PROPERTIES>");
         },
         "deeper"},
        {"a FIFO", [] (const juce::File& f) { ::mkfifo (f.getFullPathName().toRawUTF8(), 0600); }, "FIFO"},
        {"a link to /dev/zero", [] (const juce::File& f) { juce::File ("/dev/zero").createSymbolicLink (f, true); },
         "device"},
        {"a directory", [] (const juce::File& f) { f.createDirectory(); }, "directory"},
        {"over the size limit",
         [] (const juce::File& f)
         { f.replaceWithText ("<PROPERTIES>" + juce::String::repeatedString (" ", 9 << 20) + "</PROPERTIES>"); },
         "larger"},
        {"binary", [] (const juce::File& f) { f.replaceWithText ("PROP\x01\x00\x00\x00"); }, "XML"},
        {"not UTF-8",
         [] (const juce::File& f)
         {
             // The byte d1 opens a two-byte sequence, but a quote follows it. The text is written
             // as raw data to keep that byte as it is, and the length leaves out the terminating
             // zero.
             const char text[] = "<PROPERTIES><VALUE name=\"diyRename1\" val=\"\xd1\"/></PROPERTIES>";
             f.replaceWithData (text, sizeof (text) - 1);
         },
         "UTF-8"},
        // Sound as a file, but the framework parses each value again when it saves.
        {"a value nested 30000 deep",
         [] (const juce::File& f)
         {
             // The escapes keep the file itself only two elements deep. The nesting appears once
             // the value's text is parsed on its own.
             f.replaceWithText ("<PROPERTIES><VALUE name=\"listWindowPos\" val=\"" +
                                juce::String::repeatedString ("&lt;a&gt;", 30000) + "\"/></PROPERTIES>");
         },
         "markup"},
        {"a value of sound markup nested 63 deep, past the screen once saved two levels down",
         [] (const juce::File& f)
         {
             // 63 levels inside PROPERTIES and VALUE make 65 once the value is saved as an
             // element.
             f.replaceWithText ("<PROPERTIES><VALUE name=\"listWindowPos\" val=\"" +
                                juce::String::repeatedString ("&lt;a&gt;", 63) +
                                juce::String::repeatedString ("&lt;/a&gt;", 63) + "\"/></PROPERTIES>");
         },
         "markup"},
        {"a value with an instruction inside an element",
         [] (const juce::File& f)
         {
             f.replaceWithText (
                 "<PROPERTIES><VALUE name=\"diyRename1\" val=\"&lt;a&gt;&lt;?x?&gt;b&lt;/a&gt;\"/></PROPERTIES>");
         },
         "markup"},
        // The framework reads a value kept as an element by writing it on one line, which
        // crashes when an element after text holds elements of its own.
        {"a value kept as an element mixing text and elements",
         [] (const juce::File& f)
         { f.replaceWithText ("<PROPERTIES><VALUE name=\"listWindowPos\"><a>t<b><c/></b></a></VALUE></PROPERTIES>"); },
         "markup"},
        {"a value kept as an element with an element of long attributes after text",
         [] (const juce::File& f)
         {
             // Here b has no children, unlike in the case before. Its 80-character attribute
             // followed by a second one is what matters.
             f.replaceWithText ("<PROPERTIES><VALUE name=\"listWindowPos\"><a>t<b first=\"" +
                                juce::String::repeatedString ("x", 80) + "\" second=\"y\"/></a></VALUE></PROPERTIES>");
         },
         "markup"},
        {"a value whose markup would be kept as such an element at the next save",
         [] (const juce::File& f)
         {
             // Escaped, the value is plain text when read. It would take the troublesome shape
             // only when a save turns it into elements.
             f.replaceWithText ("<PROPERTIES><VALUE name=\"diyRename1\" "
                                "val=\"&lt;a&gt;t&lt;b&gt;x&lt;c/&gt;&lt;/b&gt;&lt;/a&gt;\"/></PROPERTIES>");
         },
         "markup"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Detach and close before the folder goes, or the values of the previous round could be
        // saved into the new entry.
        SettingsStore::setCurrent (nullptr);
        properties.closeFiles();
        // False means that links are not followed. One round leaves a link to /dev/zero here, and
        // only the link itself may be removed.
        home.getChildFile (".ZEL").deleteRecursively (false);
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        c.make (settingsFile());
        struct stat before
        {
        };
        // lstat describes the entry itself, so for the link case the inode is that of the link and
        // not of its target.
        ASSERT_EQ (::lstat (settingsFile().getFullPathName().toRawUTF8(), &before), 0);

        std::ostringstream log;
        // Captures what the store logs while opening. The old buffer has to be put back before
        // this scope ends, because the stream is local.
        auto* const previous = std::cerr.rdbuf (log.rdbuf());
        // Opening runs on its own thread, so a store that waits on its file becomes a failed test
        // instead of a hung program.
        auto opening = std::async (std::launch::async,
                                   [&]
                                   {
                                       SettingsStore::setCurrent (&properties);
                                       return SettingsStore::userSettings()->getAllProperties().size();
                                   });
        const auto finished = opening.wait_for (std::chrono::seconds (30)) == std::future_status::ready;
        if (!finished)
        {
            // If the store is stuck opening the FIFO for reading, a writer releases it. Without
            // this, get() below would wait for ever. O_NONBLOCK makes this open fail at once when
            // there is no reader, instead of blocking too.
            const int writer = ::open (settingsFile().getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close (writer);
        }
        // get() waits for the thread to end, so nothing is still logging when the buffer is
        // swapped back. The ASSERT on the timeout comes after both, since it leaves the test and
        // would otherwise leave std::cerr pointing at a dead stream.
        const auto valuesRead = opening.get();
        std::cerr.rdbuf (previous);
        ASSERT_TRUE (finished) << "opening the store waited on its file";

        EXPECT_EQ (valuesRead, 0);
        const auto lines = juce::StringArray::fromLines (juce::String (log.str()).trim());
        ASSERT_EQ (lines.size(), 1) << log.str();
        EXPECT_TRUE (lines[0].contains (settingsFile().getFullPathName())) << lines[0];
        EXPECT_TRUE (lines[0].contains (c.reason)) << lines[0];

        // The refused entry itself now sits beside, as it was; the next save makes a new file.
        const auto aside = settingsFile().getSiblingFile ("ZEL.settings.unreadable");
        struct stat kept
        {
        };
        ASSERT_EQ (::lstat (aside.getFullPathName().toRawUTF8(), &kept), 0);
        // The same inode means that the entry was renamed, not copied or made anew.
        EXPECT_EQ (kept.st_ino, before.st_ino);
        EXPECT_TRUE (lines[0].contains (aside.getFullPathName())) << lines[0];

        // After the refusal the store must be fully usable: the value goes into a new file at the
        // usual path and is read back from there.
        settings().setValue ("volume", 40);
        settings().saveIfNeeded();
        EXPECT_EQ (reopened().getIntValue ("volume"), 40);
        // Saving and reopening must not disturb the entry that was set aside.
        EXPECT_EQ (::lstat (aside.getFullPathName().toRawUTF8(), &kept), 0);
        EXPECT_EQ (kept.st_ino, before.st_ino);
    }
}

TEST_F (SettingsStoreTest, AReadableFileStaysWhereItIs)
{
    // Values with a few '<' in them, or with sound markup, are what a user may name a preset.
    writeFile ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"volume\" val=\"55\"/>\n"
               "  <VALUE name=\"diyRename1\" val=\"&lt;3 bass &lt;&lt;\"/>\n"
               "  <VALUE name=\"diyRename2\" val=\"&lt;b&gt;loud&lt;/b&gt;\"/>\n"
               "  <VALUE name=\"diyRename3\"><b>very <i>loud</i> bass</b></VALUE>\n</PROPERTIES>\n");
    // SetUp made the store current before this file existed. Doing it again puts the file through
    // the same opening as the refused ones.
    SettingsStore::setCurrent (&properties);
    EXPECT_EQ (settings().getIntValue ("volume"), 55);
    // The unescaped text is not well-formed markup, and it still comes back unchanged as plain
    // text.
    EXPECT_EQ (settings().getValue ("diyRename1"), "<3 bass <<");
    // A value kept as a child element is returned as the text of that element.
    EXPECT_EQ (settings().getValue ("diyRename3"), "<b>very <i>loud</i> bass</b>");
    EXPECT_FALSE (settingsFile().getSiblingFile ("ZEL.settings.unreadable").exists());
    // Changing another key rewrites the whole file, which shows that the name with stray '<' signs
    // survives a save as well as a read.
    settings().setValue ("volume", 56);
    settings().saveIfNeeded();
    EXPECT_EQ (reopened().getValue ("diyRename1"), "<3 bass <<");
}
