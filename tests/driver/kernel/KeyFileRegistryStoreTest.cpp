/*
 * Exercises a registry store that keeps named numbers and strings as name=value lines in a text
 * file. The tests that touch the disk build a store on a path in their own TempFolder, drive it
 * through readDword, writeDwords or writeString, and then look at the files themselves instead of
 * relying on the store's answers alone. Reports collects the messages a store sends, so that a
 * test can require a problem to be told once. The umask and the file size limit belong to a whole
 * process, so one test restores the mask before it asserts and another sets the limit in a forked
 * child.
 */
#include "driver/kernel/linux/KeyFileRegistryStore.h"
#include "tests/driver/kernel/TempFolder.h"
#include "tests/support/WithoutFileOverride.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tz
{
namespace
{
// A file that is missing or cannot be opened gives an empty string, the same as an empty file.
std::string readText (const std::filesystem::path& p)
{
    std::ifstream in (p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText (const std::filesystem::path& p, const std::string& text)
{
    std::ofstream out (p);
    out << text;
}

/** The names in a folder, sorted. */
std::vector<std::string> namesIn (const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        names.push_back (entry.path().filename().string());
    // directory_iterator promises no order; sorting lets the tests compare whole lists and index
    // into them.
    std::sort (names.begin(), names.end());
    return names;
}

// Looks at a link itself, not at its target. A failed lstat gives 0, which cannot be told from a
// file whose mode really is 0.
unsigned modeOf (const std::filesystem::path& p)
{
    struct stat st
    {
    };
    return ::lstat (p.c_str(), &st) == 0 ? unsigned (st.st_mode & 07777) : 0u;
}

// Lets a test tell a file that was replaced under the same name from one written in place. Gives 0
// when lstat fails.
ino_t inodeOf (const std::filesystem::path& p)
{
    struct stat st
    {
    };
    return ::lstat (p.c_str(), &st) == 0 ? st.st_ino : 0;
}

/** What a store reported, in order. */
struct Reports
{
    // The returned function holds a pointer to this object, so a Reports must stay where it is and
    // outlive the store that uses it. Declared before the store, it is destroyed after it.
    KeyFileRegistryStore::Report sink()
    {
        return [this] (const std::string& message) { messages.push_back (message); };
    }
    std::vector<std::string> messages;
};
} // namespace

TEST (KeyFileRegistryStore, MissingFileReadsNothingAndTheFirstWriteCreatesAPrivateFolder)
{
    test::TempFolder tmp;
    // Neither folder exists yet, so the first write has two levels to create and not only the
    // file.
    KeyFileRegistryStore store (tmp.path() / "state" / "tolvar-zel" / "values.conf");

    EXPECT_FALSE (store.readDword ("rate"));

    const RegistryValue v{"rate", 96000};
    ASSERT_TRUE (store.writeDwords ({&v, 1}));
    EXPECT_EQ (store.readDword ("rate"), 96000);
    EXPECT_EQ (store.readDword ("RATE"), 96000) << "names compare case-insensitively";

    struct stat st
    {
    };
    ASSERT_EQ (::stat ((tmp.path() / "state" / "tolvar-zel").c_str(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0700u);
}

TEST (KeyFileRegistryStore, UnreadableValuesReadAsAbsentAndTheLastReadableLineWins)
{
    test::TempFolder tmp;
    const auto file = tmp.path() / "values.conf";
    // 99999999999 is above 4294967295, the largest 32-bit value, and 12abc starts as a number but
    // does not end as one. The first rate line has spaces around its equals sign and is followed
    // later by a second one.
    writeText (file, "# hand edited\n"
                     "rate = 44100\n"
                     "usbbuf=five\n"
                     "asiobuf=\n"
                     "play12vol=99999999999\n"
                     "rec12vol=12abc\n"
                     "garbage line without equals\n"
                     "switchMonitor=4294967295\n"
                     "rate=48000\n"
                     "recmainvol=-5\n");

    KeyFileRegistryStore store (file);
    EXPECT_EQ (store.readDword ("rate"), 48000);
    EXPECT_FALSE (store.readDword ("usbbuf"));
    EXPECT_FALSE (store.readDword ("asiobuf"));
    EXPECT_FALSE (store.readDword ("play12vol"));
    EXPECT_FALSE (store.readDword ("rec12vol"));
    // 4294967295 is 0xFFFFFFFF, whose 32 bits read as a signed number are -1. The -5 below shows
    // that the signed spelling is accepted too.
    EXPECT_EQ (store.readDword ("switchMonitor"), -1) << "a DWORD's full unsigned range is readable";
    EXPECT_EQ (store.readDword ("recmainvol"), -5);
}

TEST (KeyFileRegistryStore, WritesReplaceValuesInPlaceAndKeepLinesTheStoreDoesNotOwn)
{
    test::TempFolder tmp;
    const auto file = tmp.path() / "values.conf";
    // Rate and rate are one name to the store, so the file starts with a duplicate. The write puts
    // 48000 where the first one stood and drops the second; if it stayed, the stale 96000 would be
    // the last line and win at the next read. usbbuf has no line yet and goes to the end.
    writeText (file, "# keep me\nRate=44100\nother=7\nrate=96000\nnot a value\n");

    KeyFileRegistryStore store (file);
    const RegistryValue values[]{{"rate", 48000}, {"usbbuf", 3}};
    ASSERT_TRUE (store.writeDwords (values));

    EXPECT_EQ (readText (file), "# keep me\nrate=48000\nother=7\nnot a value\nusbbuf=3\n");
    EXPECT_EQ (namesIn (tmp.path()), std::vector<std::string>{"values.conf"}) << "no temporary file is left";
}

TEST (KeyFileRegistryStore, AWriteThatWouldOutgrowTheReadLimitIsRefusedAndTheFileStaysReadable)
{
    test::TempFolder tmp;
    const auto file = tmp.path() / "values.conf";
    // The text is 11 + 2 + (maxFileBytes - 16) + 1 bytes, two short of the limit. Appending
    // usbbuf=3 and its newline takes 9 more and would end 7 past the limit, while turning 44100
    // into 48000 keeps the length.
    const std::string nearlyFull = "rate=44100\n# " + std::string (KeyFileRegistryStore::maxFileBytes - 16, 'x') + "\n";
    writeText (file, nearlyFull);

    Reports reports;
    KeyFileRegistryStore store (file, reports.sink());
    const RegistryValue v{"usbbuf", 3};
    EXPECT_FALSE (store.writeDwords ({&v, 1}));
    EXPECT_EQ (readText (file), nearlyFull);
    ASSERT_EQ (reports.messages.size(), 1u);
    EXPECT_NE (reports.messages[0].find ("would grow past 64 KB"), std::string::npos) << reports.messages[0];

    // Replacing a value in place still fits.
    const RegistryValue rate{"rate", 48000};
    EXPECT_TRUE (store.writeDwords ({&rate, 1}));
    EXPECT_EQ (store.readDword ("rate"), 48000);
    EXPECT_EQ (namesIn (tmp.path()), std::vector<std::string>{"values.conf"});
}

TEST (KeyFileRegistryStore, AWriteThatCannotBeCompletedReportsFailureAndLeavesNoTemporaryFile)
{
    test::TempFolder tmp;
    const auto file = tmp.path() / "values.conf";
    std::filesystem::create_directories (file / "in-the-way"); // rename onto it fails, even for root

    KeyFileRegistryStore store (file);
    const RegistryValue v{"rate", 96000};
    EXPECT_FALSE (store.writeDwords ({&v, 1}));
    EXPECT_EQ (namesIn (tmp.path()), std::vector<std::string>{"values.conf"}) << "no temporary file is left";
    EXPECT_TRUE (std::filesystem::is_directory (file / "in-the-way")) << "a folder in the way is left alone";
    EXPECT_FALSE (store.readDword ("rate"));
}

TEST (KeyFileRegistryStore, AFileThatCannotBeReadIsKeptAsideOnceAndTheValuesStartFromNothing)
{
    // One kind of unusable file: make puts it at the store's path, check inspects what was moved
    // aside. elsewhere lies outside the store's folder, so it does not show up in the folder's
    // listing.
    struct Case
    {
        const char* what;
        std::function<void (const std::filesystem::path& file, const std::filesystem::path& elsewhere)> make;
        std::function<void (const std::filesystem::path& aside, const std::filesystem::path& elsewhere)> check;
    };

    // The value comes first and the filler after it, 12 bytes over the limit in all, so a store
    // that took just the first part would still find rate and fail the test.
    const std::string oversized = "rate=44100\n" + std::string (KeyFileRegistryStore::maxFileBytes, '#') + "\n";
    const Case cases[]{
        {"larger than the store reads", [&] (const auto& file, const auto&) { writeText (file, oversized); },
         [&] (const auto& aside, const auto&) { EXPECT_EQ (readText (aside), oversized) << "every byte is kept"; }},
        {"a FIFO, which must not block the host either",
         [] (const auto& file, const auto&) { ASSERT_EQ (::mkfifo (file.c_str(), 0600), 0); },
         [] (const auto& aside, const auto&) { EXPECT_TRUE (std::filesystem::is_fifo (aside)); }},
        {"a link to another file",
         [] (const auto& file, const auto& elsewhere)
         {
             // The target holds a readable rate, so following the link would give 44100 where the
             // loop below expects nothing.
             writeText (elsewhere, "rate=44100\n");
             std::filesystem::create_symlink (elsewhere, file);
         },
         [] (const auto& aside, const auto& elsewhere)
         {
             EXPECT_TRUE (std::filesystem::is_symlink (aside));
             EXPECT_EQ (readText (elsewhere), "rate=44100\n") << "the link's target is not written";
         }},
        {"a file its owner may not read",
         [] (const auto& file, const auto&)
         {
             writeText (file, "rate=44100\n");
             ASSERT_EQ (::chmod (file.c_str(), 0), 0);
         },
         [] (const auto& aside, const auto&)
         {
             EXPECT_EQ (modeOf (aside), 0u);
             EXPECT_EQ (std::filesystem::file_size (aside), 11u) << "kept as it was";
         }},
    };

    // As a user: root would read the file whatever its mode.
    const zeltest::WithoutFileOverride asAUser;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::TempFolder tmp;
        const auto folder = tmp.path() / "state";
        std::filesystem::create_directory (folder);
        const auto file = folder / "values.conf";
        const auto elsewhere = tmp.path() / "elsewhere.conf";
        c.make (file, elsewhere);

        Reports reports;
        KeyFileRegistryStore store (file, reports.sink());
        // Two reads and a write all meet the same bad file, yet only one message may come of it.
        EXPECT_FALSE (store.readDword ("rate"));
        EXPECT_FALSE (store.readDword ("usbbuf"));

        const RegistryValue v{"play12vol", 55};
        ASSERT_TRUE (store.writeDwords ({&v, 1}));
        EXPECT_EQ (readText (file), "play12vol=55\n");

        const auto names = namesIn (folder);
        // values.conf sorts first because it is a prefix of the other name. The ASSERT guards both
        // indexes used below.
        ASSERT_EQ (names.size(), 2u) << testing::PrintToString (names);
        EXPECT_EQ (names[0], "values.conf");
        EXPECT_TRUE (names[1].starts_with ("values.conf.unreadable-")) << names[1];
        c.check (folder / names[1], elsewhere);

        ASSERT_EQ (reports.messages.size(), 1u) << "said once: " << testing::PrintToString (reports.messages);
        EXPECT_NE (reports.messages[0].find (names[1]), std::string::npos) << reports.messages[0];
        EXPECT_NE (reports.messages[0].find ("defaults"), std::string::npos) << reports.messages[0];
    }
}

TEST (KeyFileRegistryStore, OnlyTheFoldersTheStoreMakesGetItsModeWhateverTheUmask)
{
    test::TempFolder tmp;
    const auto given = tmp.path() / "given";
    // The mode create_directory gives depends on the umask; the chmod after it fixes it at exactly
    // 0750.
    std::filesystem::create_directory (given);
    ::chmod (given.c_str(), 0750);

    // With umask 0 nothing is masked away, so an open mode would show. The mask holds for the
    // whole process, so the results are kept in variables and asserted only after it is restored:
    // a failing ASSERT returns from the test at once.
    const auto previousMask = ::umask (0);
    KeyFileRegistryStore inGiven (given / "values.conf");
    KeyFileRegistryStore inNew (tmp.path() / "made" / "tolvar-zel" / "values.conf");
    const RegistryValue v{"rate", 96000};
    const bool wroteGiven = inGiven.writeDwords ({&v, 1});
    const bool wroteNew = inNew.writeDwords ({&v, 1});
    ::umask (previousMask);

    ASSERT_TRUE (wroteGiven);
    ASSERT_TRUE (wroteNew);
    EXPECT_EQ (modeOf (given), 0750u) << "a folder the user gave keeps its mode";
    EXPECT_EQ (modeOf (given / "values.conf"), 0600u);
    EXPECT_EQ (modeOf (tmp.path() / "made"), 0700u) << "umask 0 must not leave a folder open to everyone";
    EXPECT_EQ (modeOf (tmp.path() / "made" / "tolvar-zel"), 0700u);
    EXPECT_EQ (modeOf (tmp.path() / "made" / "tolvar-zel" / "values.conf"), 0600u);
}

TEST (KeyFileRegistryStore, ReplacesItsFileAtomicallyAndAFailedWriteLeavesTheOldBytes)
{
    test::TempFolder tmp;
    const auto file = tmp.path() / "values.conf";
    const auto link = tmp.path() / "old-file";
    const std::string before = "# keep me\nrate=44100\nusbbuf=3\n";
    writeText (file, before);
    // The second name keeps the old inode alive once values.conf is replaced. Its bytes stay
    // readable for the comparison, and its number cannot be given to the new file, which would
    // upset the inode check by chance.
    std::filesystem::create_hard_link (file, link);
    const auto oldInode = inodeOf (file);

    KeyFileRegistryStore store (file);
    const RegistryValue values[]{{"rate", 96000}, {"asiobuf", 512}};
    ASSERT_TRUE (store.writeDwords (values));

    EXPECT_EQ (readText (link), before) << "the old file is never written in place";
    EXPECT_EQ (inodeOf (link), oldInode);
    EXPECT_NE (inodeOf (file), oldInode) << "the name now leads to a new file";
    EXPECT_EQ (readText (file), "# keep me\nrate=96000\nusbbuf=3\nasiobuf=512\n") << "and it is whole";

    // A write that fails half way (the file size limit stops it after a few bytes) leaves the
    // file as it was. In a child, so the limit holds for nobody else.
    const auto current = readText (file);
    const auto currentInode = inodeOf (file);
    // The child works on its own copy of the store, and only its exit status comes back: 0 when
    // the write reported failure, 1 when it claimed success.
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::signal (SIGXFSZ, SIG_IGN);
        // The limit allows 8 bytes, while the new text needs 55. With SIGXFSZ ignored, the write
        // call returns an error instead of the signal killing the child, so the store gets the
        // chance to clean up.
        const rlimit limit{8, 8};
        ::setrlimit (RLIMIT_FSIZE, &limit);
        // _exit ends the child without unwinding, so its copy of tmp does not delete the folder
        // the parent is still using.
        const RegistryValue v{"play12vol", 55};
        ::_exit (store.writeDwords ({&v, 1}) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "the write reports its failure";
    EXPECT_EQ (readText (file), current);
    EXPECT_EQ (inodeOf (file), currentInode);
    EXPECT_EQ (namesIn (tmp.path()), (std::vector<std::string>{"old-file", "values.conf"}))
        << "no temporary file is left";
}

TEST (KeyFileRegistryStore, WritesNothingThroughALinkPlantedInItsFolder)
{
    test::TempFolder tmp;
    const auto folder = tmp.path() / "state";
    std::filesystem::create_directory (folder);
    const auto file = folder / "values.conf";
    // The target sits outside the store's folder, so it is not counted in the listing at the end,
    // and a write through one of the links would change its text.
    const auto victim = tmp.path() / "victim";
    writeText (victim, "precious\n");
    writeText (file, "rate=44100\n");

    // Links at every name a writer could have predicted from the file's name and this process.
    for (const auto& name : {file.string() + ".tmp." + std::to_string (::getpid()), file.string() + ".tmp",
                             file.string() + ".new", file.string() + "~"})
        std::filesystem::create_symlink (victim, name);

    KeyFileRegistryStore store (file);
    const RegistryValue v{"rate", 96000};
    ASSERT_TRUE (store.writeDwords ({&v, 1}));
    EXPECT_EQ (store.readDword ("rate"), 96000);
    EXPECT_EQ (readText (victim), "precious\n");
    EXPECT_EQ (modeOf (victim), modeOf (tmp.path() / "victim"));
    EXPECT_EQ (namesIn (folder).size(), 5u) << "the four links and the file, nothing else";
}

TEST (KeyFileRegistryStore, AFolderOthersCanWriteOrOwnIsRefusedWithAReasonTold)
{
    struct Case
    {
        const char* what;
        uid_t owner;
        mode_t mode;
        const char* reason;
    };
    const Case cases[]{
        {"another user's folder", 65534, 0700, "belongs to user 65534"},
        {"a folder everyone can write", ::geteuid(), 0777, "can be written by other users"},
        {"a folder its group can write", ::geteuid(), 0770, "can be written by other users"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::TempFolder tmp;
        const auto folder = tmp.path() / "state";
        std::filesystem::create_directory (folder);
        writeText (folder / "values.conf", "rate=44100\n");
        // Giving the folder to user 65534 takes the privilege to change owners; the other two
        // cases keep the current user. The chmod then sets the mode exactly, whatever the umask
        // made of it before.
        ASSERT_EQ (::chown (folder.c_str(), c.owner, ::getegid()), 0);
        ASSERT_EQ (::chmod (folder.c_str(), c.mode), 0);

        Reports reports;
        KeyFileRegistryStore store (folder / "values.conf", reports.sink());
        EXPECT_NE (store.folderProblem().find (c.reason), std::string::npos) << store.folderProblem();
        EXPECT_FALSE (store.readDword ("rate")) << "nothing is taken from such a folder";

        const RegistryValue v{"rate", 96000};
        // Written twice so that the count below covers a repeated refusal: one read and two writes
        // give one message.
        EXPECT_FALSE (store.writeDwords ({&v, 1}));
        EXPECT_FALSE (store.writeDwords ({&v, 1}));
        EXPECT_EQ (readText (folder / "values.conf"), "rate=44100\n");
        EXPECT_EQ (namesIn (folder), std::vector<std::string>{"values.conf"});
        EXPECT_EQ (modeOf (folder), unsigned (c.mode)) << "the store does not change a folder it did not make";

        ASSERT_EQ (reports.messages.size(), 1u) << testing::PrintToString (reports.messages);
        EXPECT_NE (reports.messages[0].find (folder.string()), std::string::npos) << reports.messages[0];
    }

    // A folder that does not exist yet is no problem: the first write makes it.
    test::TempFolder tmp;
    EXPECT_EQ (KeyFileRegistryStore (tmp.path() / "later" / "values.conf").folderProblem(), "");
}

TEST (KeyFileRegistryStore, DefaultPathIsAlwaysAFolderOfTheUsersOwn)
{
    struct Case
    {
        const char* stateHome;
        const char* home;
        const char* passwdHome;
        const char* expected;
    };
    // The first usable candidate wins. stateHome has to be an absolute path, so "relative" falls
    // through to home; a null or empty home falls through to passwdHome; when that is empty too,
    // the path goes under /tmp with the number passed in, 1234, in the folder's name.
    const Case cases[]{
        {"/s", "/h", "/p", "/s/tolvar-zel/tolvar-zel-service.conf"},
        {"relative", "/h", "/p", "/h/.local/state/tolvar-zel/tolvar-zel-service.conf"},
        {nullptr, "/h", "/p", "/h/.local/state/tolvar-zel/tolvar-zel-service.conf"},
        {nullptr, "", "/p", "/p/.local/state/tolvar-zel/tolvar-zel-service.conf"},
        {nullptr, nullptr, "/p", "/p/.local/state/tolvar-zel/tolvar-zel-service.conf"},
        {nullptr, nullptr, "", "/tmp/tolvar-zel-state-1234/tolvar-zel-service.conf"},
        {"", "", "", "/tmp/tolvar-zel-state-1234/tolvar-zel-service.conf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (KeyFileRegistryStore::defaultPathFor (c.stateHome, c.home, c.passwdHome, 1234).string(), c.expected)
            << (c.stateHome ? c.stateHome : "-") << " " << (c.home ? c.home : "-") << " " << c.passwdHome;
}

TEST (KeyFileRegistryStore, StringValuesAreQuotedAndNeverReadAsNumbers)
{
    test::TempFolder tmp;
    const auto file = tmp.path() / "values.conf";
    KeyFileRegistryStore store (file);
    ASSERT_TRUE (store.writeString ("label", "123"));
    // A newline would split the value over two lines of a line-based file, and an equals sign in a
    // name would move the point where the name ends. Both are refused, and the file still holds
    // only the first label.
    EXPECT_FALSE (store.writeString ("label", "two\nlines"));
    EXPECT_FALSE (store.writeString ("a=b", "x"));
    EXPECT_EQ (readText (file), "label=\"123\"\n");
    // Without the quotes in the file, label would read back as the number 123.
    EXPECT_FALSE (store.readDword ("label"));
}

} // namespace tz
