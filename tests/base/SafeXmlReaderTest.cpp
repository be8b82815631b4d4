// The XML reader: what it refuses before the framework's parser sees it (hostile and broken files)
// and that what it accepts parses as the framework would parse it anyway.
#include "base/SafeXmlReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace zel;

namespace
{
using Outcome = SafeXmlReader::Outcome;

juce::String repeated (const juce::String& s, int times)
{
    return juce::String::repeatedString (s, times);
}

/** `count` elements inside each other, each written as `open` ... `close`. */
juce::String nested (int count, const juce::String& open = "<a>", const juce::String& close = "</a>")
{
    return repeated (open, count) + repeated (close, count);
}

int treeDepth (const juce::XmlElement& e)
{
    int deepest = 0;
    for (auto* child : e.getChildIterator())
        if (!child->isTextElement())
            deepest = std::max (deepest, treeDepth (*child));
    return 1 + deepest;
}

class SafeXmlReaderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively (false); }

    juce::File file (const char* name) const { return folder.getChildFile (name); }

    juce::File withText (const char* name, const juce::String& text)
    {
        auto f = file (name);
        EXPECT_TRUE (f.replaceWithText (text, false, false, nullptr));
        return f;
    }

    juce::File folder = juce::File::createTempFile ("zel-xml");
};
} // namespace

TEST_F (SafeXmlReaderTest, RefusesHostileAndBrokenFilesAsItWouldAMissingOne)
{
    juce::Random random (7);
    juce::MemoryBlock garbage (4096);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = (char)random.nextInt (256);

    struct Case
    {
        const char* name;
        std::function<juce::File()> make;
        const char* reasonContains;
    };

    const Case cases[] = {
        {"nested 30000 deep, about 200 KB", [&] { return withText ("deep.xml", nested (30000)); }, "deeper than 64"},
        {"over the size limit", [&] { return withText ("big.xml", "<a>" + repeated ("x", 9 * 1024 * 1024) + "</a>"); },
         "larger than"},
        {"a directory",
         [&]
         {
             file ("dir.xml").createDirectory();
             return file ("dir.xml");
         },
         "directory"},
        {"a link to /dev/zero",
         [&]
         {
             juce::File ("/dev/zero").createSymbolicLink (file ("zero.xml"), true);
             return file ("zero.xml");
         },
         "character device"},
        {"binary garbage",
         [&]
         {
             file ("garbage.xml").replaceWithData (garbage.getData(), garbage.getSize());
             return file ("garbage.xml");
         },
         ""},
        {"a document type with entities",
         [&] { return withText ("dtd.xml", "<!DOCTYPE a [<!ENTITY e \"<a><a>\">]><a>&e;</a>"); }, "declaration"},
        // The parser reads an entity name up to the next ';' anywhere ahead, which here would take
        // it out of the attribute and into thousands of open tags the check must not miss.
        {"nesting hidden behind an unterminated reference",
         [&] { return withText ("entity.xml", "<r x=\"&\" y='\";\">" + repeated ("<a>", 30000) + "'/>"); },
         "reference"},
        // The parser skips a comment inside a tag; "/>" in it must not end the tag for the check.
        {"nesting hidden in comments inside tags",
         [&] { return withText ("comment.xml", repeated ("<a <!-- /> --> >", 30000)); }, "malformed tag"},
        // The framework's parser would loop for ever on it.
        {"an instruction followed by text inside an element",
         [&] { return withText ("pi.xml", "<a><?pi data?>text</a>"); }, "processing instruction"},
        {"unclosed elements", [&] { return withText ("open.xml", "<a><b></b>"); }, "unclosed"},
        // A lone lead byte: the framework reading the file itself would take the next byte with
        // it, here the '<', and elsewhere the end of its buffer.
        {"bytes that are not UTF-8",
         [&]
         {
             const char text[] = "<a>caf\xe9<b/></a>";
             file ("latin1.xml").replaceWithData (text, sizeof (text) - 1);
             return file ("latin1.xml");
         },
         "UTF-8"},
        {"empty", [&] { return withText ("empty.xml", ""); }, "no document element"},
        // The decoder once looked one byte past a file that is only the mark (seen by the
        // address sanitizer in the lang_set_fuzz and settings_file_fuzz seeds).
        {"only a byte-order mark",
         [&]
         {
             file ("mark.xml").replaceWithData ("\xef\xbb\xbf", 3);
             return file ("mark.xml");
         },
         "no document element"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = c.make();
        const auto result = SafeXmlReader::readFile (f);
        EXPECT_EQ (result.outcome, Outcome::refused);
        EXPECT_EQ (result.root, nullptr);
        EXPECT_TRUE (result.reason.contains (c.reasonContains)) << result.reason;
        EXPECT_TRUE (result.reason.isNotEmpty());
    }

    const auto missing = SafeXmlReader::readFile (file ("none.xml"));
    EXPECT_EQ (missing.outcome, Outcome::missing);
    EXPECT_TRUE (missing.reason.isEmpty());
}

TEST_F (SafeXmlReaderTest, AFifoIsRefusedWithoutWaitingForAWriter)
{
    const auto fifo = file ("fifo.xml");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    auto reading = std::async (std::launch::async, [&] { return SafeXmlReader::readFile (fifo); });
    const auto finished = reading.wait_for (std::chrono::seconds (30)) == std::future_status::ready;

    if (!finished)
    {
        // Release the stuck reader so the test can end and report.
        const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close (writer);
    }

    ASSERT_TRUE (finished) << "reading a FIFO waited for a writer";
    const auto result = reading.get();
    EXPECT_EQ (result.outcome, Outcome::refused);
    EXPECT_TRUE (result.reason.contains ("FIFO")) << result.reason;
}

TEST_F (SafeXmlReaderTest, AcceptsWhatThePlainParserReadsTheSame)
{
    const juce::String texts[] = {
        juce::CharPointer_UTF8 ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- texts -->\n<lang>\n"
                                "  <chinese><t n=\"0\">简体中文</t><t n='1'/></chinese>\n"
                                "  <english><t>a &amp; b &lt;c&gt; &#65;&#x42;</t></english>\n"
                                "  <x><![CDATA[ <not><a><tag> ]]></x>\n</lang>\n<!-- after -->\n"),
        "<PROPERTIES><VALUE name=\"k\" val=\"a&quot;b&#10;\"/><VALUE name=\"x\"><DEVICESETUP a=\"1\"/></VALUE>"
        "</PROPERTIES>",
        nested (64),
    };

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.substring (0, 60));
        const auto viaFile = SafeXmlReader::readFile (withText ("ok.xml", text));
        ASSERT_EQ (viaFile.outcome, Outcome::parsed) << viaFile.reason;
        const auto plain = juce::XmlDocument::parse (text);
        ASSERT_NE (plain, nullptr);
        EXPECT_TRUE (viaFile.root->isEquivalentTo (plain.get(), false));
    }

    // One level more than the limit is refused; a link to a good file is followed.
    EXPECT_EQ (SafeXmlReader::parseText (nested (65)).outcome, Outcome::refused);
    SafeXmlReader::Limits shallow;
    shallow.maxDepth = 2;
    EXPECT_EQ (SafeXmlReader::parseText ("<a><b/></a>", shallow).outcome, Outcome::parsed);
    EXPECT_EQ (SafeXmlReader::parseText ("<a><b><c/></b></a>", shallow).outcome, Outcome::refused);

    withText ("target.xml", "<a><b/></a>");
    ASSERT_TRUE (file ("target.xml").createSymbolicLink (file ("link.xml"), true));
    EXPECT_EQ (SafeXmlReader::readFile (file ("link.xml")).outcome, Outcome::parsed);
}

TEST_F (SafeXmlReaderTest, WhatTheCheckAcceptsNeverNestsDeeperInTheParser)
{
    // Random strings from the pieces that change how the parser counts (tags, quotes, references,
    // comments, CDATA, instructions): whatever the check accepts within a depth of 3, the parser
    // reads as a tree no deeper.
    const char* pieces[] = {"<a>", "</a>",  "<a/>", "<b x=\"", "<b x='", "\"",  "'",  ">",       "/>",
                            "&",   "&amp;", ";",    "&#9;",    "<!--",   "-->", "<?", "?>",      "<![CDATA[",
                            "]]>", " ",     "t",    "=",       "<",      "</",  "<a", " y=\"1\""};
    juce::Random random (11);
    SafeXmlReader::Limits limits;
    limits.maxDepth = 3;
    int accepted = 0;

    for (int round = 0; round < 200000; ++round)
    {
        juce::String text;
        for (int n = 1 + random.nextInt (24); --n >= 0;)
            text << pieces[random.nextInt ((int)std::size (pieces))];

        const auto result = SafeXmlReader::parseText (text, limits);
        if (SafeXmlReader::checkStructure (text, limits.maxDepth).isNotEmpty())
            continue;

        ++accepted;
        const auto plain = juce::XmlDocument::parse (text);
        ASSERT_NE (plain, nullptr) << text;
        ASSERT_LE (treeDepth (*plain), limits.maxDepth) << text;
        ASSERT_EQ (result.outcome, Outcome::parsed) << text;
    }

    EXPECT_GT (accepted, 100);
}
