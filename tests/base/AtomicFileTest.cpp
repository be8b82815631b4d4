// Replacing files beside the program: whole old or whole new contents, nothing left behind, and
// clean failures where nothing may be written.
#include "base/AtomicFile.h"

#include "tests/support/WithoutFileOverride.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Calls replaceFileAtomically on targets in a private folder and then checks the folder as well as
// the file: contents, permissions, kind of file and the full list of names, where a forgotten
// temporary would show up. One test watches the folder through inotify to see the steps of a
// replacement as they happen. Others make the write impossible, or put a link in the target's
// place, and check that whatever was there before is untouched.
class AtomicFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override
    {
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
        // The folder is made writable again just above, because a test that stopped early may have
        // left it at 0555, where its entries can't be removed.
        folder.deleteRecursively (false);
    }

    // Lists files and folders alike, so a stray temporary of either kind is seen. Sorting makes
    // the comparison independent of the order in which the file system returns names.
    juce::StringArray namesInFolder() const
    {
        juce::StringArray names;
        for (const auto& f :
             folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    // Returns the file type bits along with the permissions, and looks at a link itself, so a
    // caller can tell a regular file from a link. A failed lstat leaves the zeroed structure,
    // hence 0.
    static mode_t modeOf (const juce::File& f)
    {
        struct stat info
        {
        };
        ::lstat (f.getFullPathName().toRawUTF8(), &info);
        return info.st_mode;
    }

    juce::File folder = juce::File::createTempFile ("zel-atomic");
};
} // namespace

TEST_F (AtomicFileTest, ReplacesTheWholeFileAndKeepsItsPermissions)
{
    const auto target = folder.getChildFile ("preset.efx");

    ASSERT_TRUE (zel::replaceFileAtomically (target, juce::String ("first")).wasOk());
    EXPECT_EQ (target.loadFileAsString(), "first");
    // The mask can only be read by setting it, so it is set to 0 and put back on the next line.
    // With a mask of 022 the new file should get 0666 & ~022 = 0644.
    const auto umask = ::umask (0);
    ::umask (umask);
    EXPECT_EQ (modeOf (target) & 0777, 0666u & ~umask);

    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0640), 0);
    // The length is given because the data starts with a zero byte: two control bytes and the six
    // letters of "second" make 8. Anything treating it as text would stop at once.
    const juce::MemoryBlock bytes ("\0\1second", 8);
    ASSERT_TRUE (zel::replaceFileAtomically (target, bytes).wasOk());

    juce::MemoryBlock read;
    target.loadFileAsData (read);
    EXPECT_EQ (read, bytes);
    EXPECT_EQ (modeOf (target) & 0777, 0640u);
    EXPECT_EQ (namesInFolder(), juce::StringArray ("preset.efx"));
}

TEST_F (AtomicFileTest, WritesThroughATemporaryThatDoesNotLookLikeTheTarget)
{
    const auto target = folder.getChildFile ("preset.efx");

    // The watch must be in place before the replacement or its events are lost. It doesn't block,
    // so if nothing happened the read fails and is caught below instead of hanging.
    const int watch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE (watch, 0);
    ASSERT_GE (::inotify_add_watch (watch, folder.getFullPathName().toRawUTF8(), IN_CREATE | IN_MOVED_TO), 0);

    ASSERT_TRUE (zel::replaceFileAtomically (target, juce::String ("x")).wasOk());

    alignas (inotify_event) char buffer[4096];
    const auto n = ::read (watch, buffer, sizeof (buffer));
    ::close (watch);
    ASSERT_GT (n, 0);

    juce::StringArray created, movedTo;
    for (auto* p = buffer; p < buffer + n;)
    {
        const auto* event = reinterpret_cast<const inotify_event*> (p);
        (event->mask & IN_CREATE ? created : movedTo).add (event->name);
        // Records vary in size: a fixed header is followed by len bytes that hold the padded name.
        p += sizeof (inotify_event) + event->len;
    }

    ASSERT_EQ (created.size(), 1) << created.joinIntoString (" ").toStdString();
    EXPECT_TRUE (created[0].startsWith ("preset.efx.part-")) << created[0];
    // Code that looks for presets by their ending must not pick up a half-written one.
    EXPECT_FALSE (created[0].endsWithIgnoreCase (".efx")) << created[0];
    // The target's name arrives by a rename and is absent from the created files, so readers can't
    // meet it partly written.
    EXPECT_EQ (movedTo, juce::StringArray ("preset.efx"));
}

TEST_F (AtomicFileTest, FailsCleanlyWhereItCannotWrite)
{
    const auto target = folder.getChildFile ("lang-set.xml");
    ASSERT_TRUE (target.replaceWithText ("old contents"));
    // Without write permission on the folder no entry can be created or renamed in it, although
    // the file itself could still be opened for writing.
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0555), 0);

    {
        // Root is not bound by the folder's mode, so the attempt is made within this object's
        // scope.
        const zeltest::WithoutFileOverride asAnyUser;
        const auto result = zel::replaceFileAtomically (target, juce::String ("new"));
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains ("Permission denied")) << result.getErrorMessage();
    }
    EXPECT_EQ (target.loadFileAsString(), "old contents");
    EXPECT_EQ (namesInFolder(), juce::StringArray ("lang-set.xml"));

    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0700), 0);
    const auto sub = folder.getChildFile ("effect");
    ASSERT_TRUE (sub.createDirectory());
    // A file can't be renamed over a folder, so this has to fail and leave the folder standing.
    EXPECT_TRUE (zel::replaceFileAtomically (sub, juce::String ("x")).failed());
    EXPECT_TRUE (sub.isDirectory());
    EXPECT_TRUE (zel::replaceFileAtomically (folder.getChildFile ("missing/x.xml"), juce::String ("x")).failed());
    // "missing" is not in the list, so a failed write doesn't create parent folders either.
    EXPECT_EQ (namesInFolder(), juce::StringArray ("effect", "lang-set.xml"));
}

TEST_F (AtomicFileTest, ReplacesALinkRatherThanWritingWhereItPoints)
{
    const auto elsewhere = folder.getChildFile ("elsewhere.txt");
    ASSERT_TRUE (elsewhere.replaceWithText ("not mine"));
    const auto target = folder.getChildFile ("plugin-list.xml");
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()), 0);

    // A rename replaces the link itself; opening the target for writing would have followed it and
    // overwritten the other file.
    ASSERT_TRUE (zel::replaceFileAtomically (target, juce::String ("mine")).wasOk());
    EXPECT_EQ (elsewhere.loadFileAsString(), "not mine");
    EXPECT_TRUE (S_ISREG (modeOf (target)));
    EXPECT_EQ (target.loadFileAsString(), "mine");
}

TEST_F (AtomicFileTest, WritesXmlInTheFormatAsked)
{
    juce::XmlElement lang ("lang");
    lang.createNewChildElement ("default")->addTextElement ("2");
    juce::XmlElement::TextFormat crlf;
    crlf.lineWrapLength = 60;
    crlf.newLineChars = "\r\n";

    const auto target = folder.getChildFile ("lang-set.xml");
    ASSERT_TRUE (zel::replaceFileAtomically (target, lang, crlf).wasOk());
    // The asked line ending applies throughout, including the declaration, the blank line after it
    // and the last line.
    EXPECT_EQ (target.loadFileAsString(),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<lang>\r\n  <default>2</default>\r\n</lang>\r\n");
}
